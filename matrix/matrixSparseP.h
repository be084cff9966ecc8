// matrixSparseP declarations: written separately.
