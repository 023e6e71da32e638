// The layer-3 service interfaces and their data-path operations.
