// Anchor for the helper while it has no other source.
