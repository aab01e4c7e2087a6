// The B-tree key file. Being written.
