// Anchor for the korv library while it has no other source.
namespace korvista { [[maybe_unused]] static int korvAnchor = 0; }
