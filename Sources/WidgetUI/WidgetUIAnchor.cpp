// Anchor for the WidgetUI library while it has no other source.
namespace korvista {
[[maybe_unused]] static int WidgetUIAnchor = 0;
}
