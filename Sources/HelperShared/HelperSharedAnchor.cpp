// Anchor for the HelperShared library while it has no other source.
namespace korvista {
[[maybe_unused]] static int HelperSharedAnchor = 0;
}
