// matrixI declarations: written separately.
