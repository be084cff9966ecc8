// matrixSparseP: written separately.
