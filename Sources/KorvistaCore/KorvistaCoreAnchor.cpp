// Anchor for the KorvistaCore library while it has no other source.
namespace korvista {
[[maybe_unused]] static int KorvistaCoreAnchor = 0;
}
