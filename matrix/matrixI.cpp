// matrixI: written separately.
