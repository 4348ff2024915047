#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarGlyphRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"

class QPainter;

namespace korvista {

// The picture of one tray item: its value in one of the eleven styles, with the optional warning mark, module
// symbol, power mark and label in front. Sizes are in points and fixed; a new value is built for every
// drawing.
class MenuBarWidget {
public:
    MenuBarWidget(MenuBarItemConfig config, ModuleReading reading, QColor ink, bool showWarning);

    // The item's colour: ink, the fixed colour, or green, orange or red by level.
    QColor accent() const;
    // The ideal size: the row's width at a height of 18 pt.
    QSizeF size() const;
    // Draws the row with its top left corner at `origin`.
    void paint(QPainter& painter, QPointF origin = {}) const;
    // The row in a transparent image of size × scale pixels (device pixel ratio `scale`).
    QImage render(double scale) const;
    // The picture for a tray's square cell of `cell` logical pixels at device pixel ratio `scale`, in the
    // form the item's settings give (MenuBarGlyph::trayForm): the row scaled to fit, or its number drawn as
    // large as the cell allows. A warning adds its mark beside the number.
    struct TrayImage {
        QImage image;
        MenuBarGlyph::TrayForm form = MenuBarGlyph::TrayForm::glyph;
    };
    TrayImage renderForTray(double cell, double scale) const;
    // The module's symbol alone in the cell, for a value with no room of its own; a warning adds its mark.
    QImage compactForTray(double cell, double scale) const;
    // The smallest text the row draws, in points; 0 when it draws none.
    double smallestTextPoints() const;

    // The horizontal extent of each drawn part, left to right (for tests): the part's kind and its box.
    enum class PartKind { warning, moduleSymbol, powerMark, label, content };
    struct PlacedPart {
        PartKind kind;
        QRectF box;
    };
    std::vector<PlacedPart> parts() const;

    // The named colours of the tray, light or dark by the ink (white ink: a dark tray).
    static QColor systemColor(MenuBarGlyph::Accent accent, const QColor& ink);
    // An item's fixed colour from its stored "#RRGGBB" text.
    static QColor fixedColor(const std::string& hex);
    // The tray's font: the system font at `points` (1 pt = 1 unit of the drawing) and a weight.
    static QFont font(double points, QFont::Weight weight);
    // An image ready to be drawn in points at `scale` (its resolution counts 72 dots per point-inch).
    static QImage canvas(QSizeF points, double scale);

private:
    struct Piece {
        PartKind kind;
        QSizeF size;
        std::function<void(QPainter&, const QRectF&)> draw;
        double textPoints = 0;  // the smallest text drawn, 0 for none
    };
    QImage drawnInCell(double cell, double scale) const;
    void paintFigure(QPainter& p, double cell) const;
    void paintTwoFigures(QPainter& p, double cell) const;
    void paintCaption(QPainter& p, MenuBarGlyph::TrayCaption caption, const QRectF& box,
                      const std::string& unit) const;
    void paintMark(QPainter& p, const MenuBarGlyph::Rect& box, bool halo) const;
    std::vector<Piece> pieces() const;
    // The content part: the row the item's style draws, its pieces 3 pt apart, as one piece.
    void addContent(std::vector<Piece>& out) const;
    std::vector<Piece> contentRow() const;
    static Piece joinedRow(std::vector<Piece> row);
    // The value after the content's drawing, when the item shows it.
    void addValue(std::vector<Piece>& row) const;
    Piece valuePiece(const std::string& text, double points) const;
    // The content of each style, drawn in `color`.
    Piece iconPiece(const QColor& color) const;
    Piece labeledPiece(const QColor& color) const;
    Piece linePiece(const QColor& color) const;
    Piece barsPiece(const QColor& color) const;
    std::optional<Piece> coreBarsPiece(const QColor& color) const;  // none without cores to draw
    Piece ringPiece(const QColor& color) const;
    Piece gaugePiece(const QColor& color) const;
    Piece dotPiece(const QColor& color) const;
    Piece speedPiece() const;
    Piece batteryPiece(const QColor& color) const;

    MenuBarItemConfig config_;
    ModuleReading reading_;
    QColor ink_;
    bool showWarning_;
};

}  // namespace korvista
