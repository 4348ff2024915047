// Anchor for the application library while it has no other source.
