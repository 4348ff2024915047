// Anchor for the WidgetData library while it has no other source.
namespace korvista { [[maybe_unused]] static int WidgetDataAnchor = 0; }
