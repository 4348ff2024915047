// Anchor for the widget program while it has no other source.
