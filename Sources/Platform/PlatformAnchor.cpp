// Anchor for the Platform library while it has no other source.
namespace korvista { [[maybe_unused]] static int PlatformAnchor = 0; }
