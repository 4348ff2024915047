// Anchor for the Models library while it has no other source.
namespace korvista { [[maybe_unused]] static int ModelsAnchor = 0; }
