/*
 * Lets the user arrange the tray's items: choose a layout, add, remove, reorder and edit items,
 * and see them drawn as the tray draws them. The pane owns the item list and the selected id; the
 * list widget, preview strip and editor show that state and report back to the pane. A change
 * updates the list, is saved, and then the views are refreshed. The editor works on its own copy
 * of one item and sends it back whole through changed. Because refreshing the list widget fires
 * its selection signal, refreshing_ mutes that path.
 */
#include "Korvista/MenuBar/MenuBarSettings.hpp"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"
#include "Korvista/MenuBar/MenuBarStore.hpp"
#include "Korvista/MenuBar/MenuBarSymbols.hpp"
#include "Korvista/MenuBar/MenuBarWidget.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Settings/SettingsPlaces.hpp"
#include "KorvistaCore/Settings/SettingsCatalogue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A picker of `values` by their titles, showing `current`; `chosen` gets the value picked.
template <class E, class Title, class Chosen>
QComboBox* valuePicker(const std::vector<E>& values, E current, Title title, QObject* receiver,
                       Chosen chosen) {
    // Made without a parent; the form layout it is added to takes it over.
    auto* box = new QComboBox;
    for (const auto v : values) box->addItem(q(title(v)));
    const auto it = std::find(values.begin(), values.end(), current);
    // A value that is not among the choices leaves the box with nothing selected.
    box->setCurrentIndex(it == values.end() ? -1 : static_cast<int>(it - values.begin()));
    // The activated signal comes from a pick by the user and not from setCurrentIndex, so filling
    // the box does not call `chosen`. The values are copied in, since the caller's vector may be a
    // temporary.
    QObject::connect(box, &QComboBox::activated, receiver, [values, chosen = std::move(chosen)](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < values.size())
            chosen(values[static_cast<std::size_t>(index)]);
    });
    return box;
}

// Every item drawn as the tray draws it, at the trailing end of a rounded bar; a click selects an item.
class PreviewStrip final : public QWidget {
public:
    // The strip keeps a reference to the pane and reads its items and selection at paint time. It
    // can therefore be created in the pane's constructor, but it must not outlive the pane.
    PreviewStrip(const MenuBarSettings& pane, MenuBarSettings::Context ctx,
                 std::function<void(std::string)> pick, QWidget* parent)
        : QWidget(parent), pane_(pane), ctx_(ctx), pick_(std::move(pick)) {
        setMinimumHeight(kHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {400, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewPalette& look = ViewPalette::current();
        QPainterPath bar;
        bar.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(bar, look.dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 14));
        // The hit areas are recorded anew with each paint, so a click is judged against what was
        // last drawn.
        boxes_.clear();
        const double now = Clock::system().now();
        // Each item in the tray's square cell, as the tray shows it.
        constexpr double cell = MenuBarGlyph::defaultTrayCell;
        // The images are made first because their number sets where the row begins; drawn[i]
        // belongs to items()[i].
        std::vector<QImage> drawn;
        for (const auto& item : pane_.items())
            drawn.push_back(MenuBarWidget(item, MenuBarItems::read(item, ctx_.monitor, ctx_.services, now),
                                          look.text, false)
                                .renderForTray(cell, devicePixelRatioF())
                                .image);
        // An item takes its cell, 5 of padding on either side and a gap of 10. The last gap is not
        // needed and is given back in the next line. With a cell of 20, three items and a width of
        // 400: total 120, start 282, and the last box ends at 392, 8 from the edge.
        const double total = static_cast<double>(drawn.size()) * (cell + 10 + 10);
        // When the items need more room than there is, the row starts at 8 and runs on to the
        // right.
        double x = std::max(8.0, width() - 8 - total + 10);
        const double top = (height() - cell - 6) / 2.0;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const QRectF box(x, top, cell + 10, cell + 6);
            if (pane_.selection() && *pane_.selection() == pane_.items()[i].id) {
                QPainterPath back;
                back.addRoundedRect(box, 5, 5);
                QColor accent = palette().color(QPalette::Highlight);
                accent.setAlphaF(0.2f);
                p.fillPath(back, accent);
            }
            p.drawImage(QPointF(x + 5, top + 3), drawn[i]);
            boxes_.push_back(box);
            x += box.width() + 10;
        }
    }
    // Bounded by both lists, as the boxes date from the last paint and the items may have changed
    // since. A click in a gap picks nothing.
    void mousePressEvent(QMouseEvent* event) override {
        for (std::size_t i = 0; i < boxes_.size() && i < pane_.items().size(); ++i)
            if (boxes_[i].contains(event->position())) pick_(pane_.items()[i].id);
    }

private:
    // The cell, 3 of padding above and below it, and 8 between the box and the edge of the bar on
    // both sides.
    static constexpr int kHeight = static_cast<int>(MenuBarGlyph::defaultTrayCell) + 2 * 3 + 2 * 8;

    const MenuBarSettings& pane_;
    MenuBarSettings::Context ctx_;
    std::function<void(std::string)> pick_;
    std::vector<QRectF> boxes_;
};

}  // namespace

// The editor ------------------------------------------------------------------------------------------------

ItemEditor::ItemEditor(QWidget* parent) : QWidget(parent) {
    // The form starts without rows; the first setItem builds them.
    form_ = new QFormLayout(this);
    form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
}

// An item equal to the one already held leaves the rows alone, which keeps the focus and the
// cursor of a field in use. The row count is tested as well, so the first call builds the form
// even if its item equals the default one.
void ItemEditor::setItem(const MenuBarItemConfig& item) {
    const bool same = item_.id == item.id && item_ == item;
    item_ = item;
    if (!same || form_->rowCount() == 0) rebuild();
}

// A rebuild deletes the very picker whose signal is being handled, so it waits for the event loop.
// The changed signal is sent at once, which means the pane has stored the item before the rows are
// renewed.
void ItemEditor::commit(bool rowsChange) {
    if (rowsChange) QTimer::singleShot(0, this, [this] { rebuild(); });
    emit changed(item_);
}

// The pickers report a pick even when it is the value already shown, hence the early return. The
// styles on offer depend on the module, so the current style is put through the rule for the new
// one before the item is sent out.
void ItemEditor::setModule(MenuBarModule module) {
    if (module == item_.module) return;
    item_.module = module;
    item_.style = ItemEditorRules::styleAfterModuleChange(module, item_.style);
    commit(true);
}

void ItemEditor::setStyle(MenuBarStyle style) {
    if (style == item_.style) return;
    item_.style = style;
    commit(true);
}

void ItemEditor::setColorMode(MenuBarColorMode mode) {
    if (mode == item_.colorMode) return;
    item_.colorMode = mode;
    commit(true);
}

void ItemEditor::setFixedColor(const QColor& color) {
    // A colour may be held in another model such as HSV; converting it first makes the three
    // components valid for the hex text.
    const QColor rgb = color.toRgb();
    item_.fixedColor = hexString(HexColor{rgb.redF(), rgb.greenF(), rgb.blueF()});
    // The colour button gets its look when it is built, so the rows are rebuilt to show the new
    // colour.
    commit(true);
}

void ItemEditor::editTimeZones(const QString& text) {
    // The field keeps what is typed; the stored list follows each change.
    item_.timeZones = ItemEditorRules::timeZones(text.toStdString());
    commit(false);
}

// Runs when the field is left or Enter is pressed, and replaces the typed text with the text of
// the stored list. The pointer is null while the form has no time zone row.
void ItemEditor::finishTimeZones() {
    if (timeZones_ != nullptr) timeZones_->setText(q(ItemEditorRules::timeZonesText(item_.timeZones)));
}

// Reads the rows as shown: labelled rows give their label, and a row made of a lone check box
// spans the form and gives the box's own text.
QStringList ItemEditor::rowLabelsForTests() const {
    QStringList out;
    for (int i = 0; i < form_->rowCount(); ++i) {
        if (auto* label = form_->itemAt(i, QFormLayout::LabelRole)) {
            if (auto* l = qobject_cast<QLabel*>(label->widget())) out << l->text();
        } else if (auto* field = form_->itemAt(i, QFormLayout::SpanningRole)) {
            if (auto* box = qobject_cast<QCheckBox*>(field->widget())) out << box->text();
        }
    }
    return out;
}

QStringList ItemEditor::styleEntriesForTests() const {
    QStringList out;
    if (style_ != nullptr)
        for (int i = 0; i < style_->count(); ++i) out << style_->itemText(i);
    return out;
}

// Throws all rows away and builds them from item_. The module, style and colour pickers are there
// for any item; the other rows depend on the flags worked out from the item. A setting that can
// alter those flags or a row's wording therefore goes through commit(true), while a plain value
// uses commit(false).
void ItemEditor::rebuild() {
    while (form_->rowCount() > 0) form_->removeRow(0);
    // removeRow has deleted the widgets, so the two pointers kept to them are cleared before
    // anything can use them.
    style_ = nullptr;
    timeZones_ = nullptr;
    const ViewPalette& look = ViewPalette::current();
    const auto rows = ItemEditorRules::rows(item_);

    const auto modules = allMenuBarModules();
    auto* module = valuePicker(
        modules, item_.module, [](MenuBarModule m) { return title(m); }, this,
        [this](MenuBarModule m) { setModule(m); });
    // The icons are placed by index, which relies on the picker having been filled from this same
    // vector in the same order.
    for (std::size_t i = 0; i < modules.size(); ++i)
        module->setItemIcon(static_cast<int>(i),
                            QIcon(MenuBarSymbols::pixmap(systemImage(modules[i]), 14, look.text)));
    form_->addRow(QStringLiteral("Shows"), module);

    style_ = valuePicker(
        styles(item_.module), item_.style, [](MenuBarStyle s) { return title(s); }, this,
        [this](MenuBarStyle s) { setStyle(s); });
    form_->addRow(QStringLiteral("Style"), style_);

    // The box gets its state before the signal is connected, so building the form does not count
    // as a change. On a click the setter runs first and commit second; the other way round the old
    // value would be sent.
    auto toggle = [this](const QString& text, bool value, std::function<void(bool)> set) {
        auto* box = new QCheckBox(text);
        box->setChecked(value);
        connect(box, &QCheckBox::toggled, this, [this, set = std::move(set)](bool on) {
            set(on);
            commit(false);
        });
        form_->addRow(box);
    };

    using MemoryFigure = MenuBarItemConfig::MemoryFigure;
    using DiskFigure = MenuBarItemConfig::DiskFigure;
    // A different figure leaves the rows as they are, so the item is sent out without a rebuild.
    if (rows.memoryFigure) {
        auto* figure = valuePicker(
            allMenuBarMemoryFigures(), item_.memoryFigure,
            [](MemoryFigure f) { return ItemEditorRules::title(f); }, this,
            [this](MemoryFigure f) {
                item_.memoryFigure = f;
                commit(false);
            });
        form_->addRow(QStringLiteral("Figure"), figure);
    }
    if (rows.diskFigure) {
        auto* figure = valuePicker(
            allMenuBarDiskFigures(), item_.diskFigure, [](DiskFigure f) { return title(f); }, this,
            [this](DiskFigure f) {
                item_.diskFigure = f;
                commit(false);
            });
        form_->addRow(QStringLiteral("Figure"), figure);
    }
    if (rows.batteryPower)
        toggle(QStringLiteral("Watts while charging or discharging"), item_.batteryShowsPower,
               [this](bool on) { item_.batteryShowsPower = on; });
    if (rows.clock) {
        toggle(QStringLiteral("Seconds"), item_.clockShowsSeconds,
               [this](bool on) { item_.clockShowsSeconds = on; });
        timeZones_ = new QLineEdit(q(ItemEditorRules::timeZonesText(item_.timeZones)));
        // fromUtf8 on a bare pointer reads up to a null character, so the constant has to end in
        // one.
        timeZones_->setPlaceholderText(QString::fromUtf8(ItemEditorRules::timeZonePlaceholder.data()));
        // textEdited follows typing and not setText, so the rewrite in finishTimeZones does not
        // come back as another edit.
        connect(timeZones_, &QLineEdit::textEdited, this, &ItemEditor::editTimeZones);
        connect(timeZones_, &QLineEdit::editingFinished, this, &ItemEditor::finishTimeZones);
        form_->addRow(QStringLiteral("Time zones"), timeZones_);
    }
    if (rows.labels) {
        // The wording depends on the style, one reason why a change of style rebuilds the form.
        toggle(q(ItemEditorRules::labelToggleTitle(item_.style)), item_.showLabel,
               [this](bool on) { item_.showLabel = on; });
        auto* label = new QLineEdit(q(item_.customLabel));
        // An empty field shows the module's short label as a hint; the stored custom label stays
        // empty.
        label->setPlaceholderText(q(shortLabel(item_.module)));
        connect(label, &QLineEdit::textEdited, this, [this](const QString& text) {
            item_.customLabel = text.toStdString();
            commit(false);
        });
        form_->addRow(QStringLiteral("Label"), label);
        toggle(QStringLiteral("Decimals"), item_.showDecimals, [this](bool on) { item_.showDecimals = on; });
        if (rows.symbolInFront)
            toggle(QStringLiteral("Symbol in front"), item_.showIcon,
                   [this](bool on) { item_.showIcon = on; });
    }

    auto* color = valuePicker(
        allMenuBarColorModes(), item_.colorMode, [](MenuBarColorMode m) { return title(m); }, this,
        [this](MenuBarColorMode m) { setColorMode(m); });
    form_->addRow(QStringLiteral("Color"), color);
    if (rows.colorWell) {
        auto* well = new QPushButton;
        well->setFixedSize(44, 22);
        // Serves both as the button's fill and as the dialog's starting colour. The copy in the
        // closure stays right because a new choice rebuilds the button.
        const QColor current = MenuBarWidget::fixedColor(item_.fixedColor);
        well->setStyleSheet(
            QStringLiteral("background-color: %1; border: 1px solid palette(mid); border-radius: 4px;")
                .arg(current.name()));
        connect(well, &QPushButton::clicked, this, [this, current] {
            // Only red, green and blue are kept, so the dialog offers no opacity.
            const QColor chosen = QColorDialog::getColor(current, this, QStringLiteral("Color"));
            // Cancelling the dialog gives an invalid colour, and the item is left unchanged.
            if (chosen.isValid()) setFixedColor(chosen);
        });
        form_->addRow(QStringLiteral("Color"), well);
    }
    if (rows.threshold) {
        auto* threshold = new QComboBox;
        for (const auto& [label, value] : ItemEditorRules::thresholdChoices())
            threshold->addItem(q(label), value);
        // findData gives -1 for a stored threshold that is not on offer; the box is then blank and
        // the stored value stays until the user picks another.
        threshold->setCurrentIndex(threshold->findData(item_.hideBelowPercent));
        threshold->setToolTip(QString::fromUtf8(ItemEditorRules::thresholdHelp.data()));
        connect(threshold, &QComboBox::activated, this, [this, threshold](int index) {
            item_.hideBelowPercent = threshold->itemData(index).toDouble();
            commit(false);
        });
        form_->addRow(QStringLiteral("Only show when above"), threshold);
    }
}

// The pane --------------------------------------------------------------------------------------------------

MenuBarSettings::MenuBarSettings(Context context, QWidget* parent)
    : QWidget(parent), ctx_(context), items_(MenuBarItemStore::load(ctx_.defaults)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Adds a row with an info symbol and wrapped text to the column. It hands back the row as well
    // as the label, so the caller can hide both together.
    auto infoRow = [&](const std::string& text) {
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView("info.circle", NamedColor::secondary, 14, row), 0, Qt::AlignTop);
        auto* label = makeLabel(text, ViewFonts::style(St::callout), NamedColor::secondary, row);
        label->setWordWrap(true);
        layout->addWidget(label, 1);
        column->addWidget(row);
        return std::pair{row, label};
    };
    // Decided when the pane is built; the row does not come or go afterwards.
    if (Presence::current(ctx_.defaults) == AppPresence::dockOnly)
        infoRow(std::string(MenuBarPane::dockOnlyNote));

    auto* layoutRow = new QHBoxLayout;
    layoutRow->addWidget(new QLabel(QStringLiteral("Items")));
    layout_ = new QComboBox(this);
    layout_->setFixedWidth(330 - 50);
    // The box shows the titles and carries the stored text as item data, so the setting is looked
    // up and saved by that text and not by position.
    for (const auto l : allMenuBarLayouts())
        layout_->addItem(q(title(l)), QString::fromUtf8(toString(l).data()));
    layout_->setCurrentIndex(layout_->findData(
        QString::fromStdString(SettingsCatalogue::string(ctx_.defaults, MenuBarRules::layoutKey))));
    connect(layout_, &QComboBox::activated, this,
            [this](int index) { setLayout(layout_->itemData(index).toString().toStdString()); });
    layoutRow->addWidget(layout_);
    layoutRow->addStretch(1);
    column->addLayout(layoutRow);

    // The row is built empty whatever the state. refreshNote fills and shows it, or hides it, when
    // the layout status changes.
    auto [noteRow, noteLabel] = infoRow("");
    note_ = noteLabel;
    noteRow->setObjectName(QStringLiteral("layoutNote"));
    connect(&ctx_.status, &MenuBarLayoutStatus::changed, this, &MenuBarSettings::refreshNote);

    strip_ = new PreviewStrip(
        *this, ctx_, [this](const std::string& id) { select(id); }, this);
    column->addWidget(strip_);
    // The preview holds live readings, so each new snapshot repaints it. qOverload picks the
    // update() without arguments from among its overloads.
    connect(&ctx_.monitor, &MonitorReader::snapshotChanged, strip_, qOverload<>(&QWidget::update));

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setFixedHeight(340);
    split->setChildrenCollapsible(false);
    auto* left = new QWidget(split);
    left->setMinimumWidth(200);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    list_ = new QListWidget(left);
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    leftColumn->addWidget(list_);
    // Clearing or refilling the list also moves the current row. The flag keeps those moves from
    // being taken for a choice by the user, and the range check covers the -1 of an empty list.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (refreshing_ || row < 0 || static_cast<std::size_t>(row) >= items_.size()) return;
        select(items_[static_cast<std::size_t>(row)].id);
    });
    // Qt gives the moved rows and the destination in the numbering from before the move, the
    // destination being the row they go in front of. Dragging the first of three rows to the end
    // gives offsets {0} and destination 3.
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                if (refreshing_) return;
                std::set<std::size_t> offsets;
                for (int i = first; i <= last; ++i) offsets.insert(static_cast<std::size_t>(i));
                // move refills the list widget, which must not happen while its model is still
                // reporting the drag, so the call waits for the event loop.
                QTimer::singleShot(0, this, [this, offsets, destination] {
                    move(offsets, static_cast<std::size_t>(destination));
                });
            });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 6);
    auto* add = new QToolButton(left);
    add->setText(QStringLiteral("+"));
    add->setAutoRaise(true);
    add->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(add);
    // Written this->add because the local button of the same name hides the method.
    for (const auto m : allMenuBarModules())
        connect(addMenu->addAction(q(title(m))), &QAction::triggered, this, [this, m] { this->add(m); });
    add->setMenu(addMenu);
    bar->addWidget(add);
    remove_ = new QToolButton(left);
    remove_->setText(QStringLiteral("\u2212"));
    remove_->setAutoRaise(true);
    connect(remove_, &QToolButton::clicked, this, &MenuBarSettings::removeSelected);
    bar->addWidget(remove_);
    bar->addStretch(1);
    auto* presets = new QToolButton(left);
    presets->setText(QStringLiteral("Presets"));
    presets->setAutoRaise(true);
    presets->setPopupMode(QToolButton::InstantPopup);
    auto* presetMenu = new QMenu(presets);
    for (const auto p : allMenuBarPresets())
        connect(presetMenu->addAction(q(title(p))), &QAction::triggered, this, [this, p] { applyPreset(p); });
    presets->setMenu(presetMenu);
    bar->addWidget(presets);
    leftColumn->addLayout(bar);

    side_ = new QStackedWidget(split);
    side_->setMinimumWidth(320);
    auto* placeholder = makeLabel(std::string(MenuBarPane::emptyEditor), ViewFonts::style(St::body),
                                  NamedColor::secondary, side_);
    placeholder->setAlignment(Qt::AlignCenter);
    // Must be added first: refreshSide goes back to the placeholder by index 0.
    side_->addWidget(placeholder);
    editor_ = new ItemEditor(side_);
    side_->addWidget(editor_);
    connect(editor_, &ItemEditor::changed, this, &MenuBarSettings::edit);
    split->addWidget(left);
    split->addWidget(side_);
    split->setSizes({220, 420});
    column->addWidget(split);

    auto* warn = new QCheckBox(QString::fromUtf8(MenuBarPane::warnTitle.data()), this);
    // Set before the signal is connected, so opening the pane does not write the setting.
    warn->setChecked(SettingsCatalogue::flag(ctx_.defaults, MenuBarRules::warnKey));
    connect(warn, &QCheckBox::toggled, this,
            [this](bool on) { ctx_.defaults.setBool(MenuBarRules::warnKey, on); });
    column->addWidget(warn);

    // The factory may return null, and the pane then simply has no such section.
    if (QWidget* notch = ctx_.places.create(SettingsPlaces::notchSection, this)) column->addWidget(notch);
    column->addStretch(1);

    // The selection comes before the refreshes, which read it. They stand at the end because they
    // touch the list, the strip, the note and the editor, all of which must exist by then.
    if (!items_.empty()) selection_ = items_.front().id;
    refreshList();
    refreshNote();
    refreshSide();
}

void MenuBarSettings::save() {
    MenuBarItemStore::save(ctx_.defaults, items_);
}

// The new item goes to the end and becomes the selection, so its editor opens straight away.
void MenuBarSettings::add(MenuBarModule module) {
    items_.push_back(MenuBarPane::newItem(module));
    selection_ = items_.back().id;
    save();
    refreshList();
    refreshSide();
}

void MenuBarSettings::removeSelected() {
    // canRemove has to refuse when nothing is selected, because the erase below reads *selection_
    // unchecked.
    if (!MenuBarPane::canRemove(selection_.has_value(), items_.size())) return;
    std::erase_if(items_, [this](const MenuBarItemConfig& i) { return i.id == *selection_; });
    // Chosen from the list after the removal, so the new selection cannot be the item just taken
    // out.
    selection_ = MenuBarPane::selectionAfterRemove(items_);
    save();
    refreshList();
    refreshSide();
}

// The selection is kept as an id and so follows its item to the new place. The item itself has not
// changed, which is why the editor is not refreshed.
void MenuBarSettings::move(const std::set<std::size_t>& offsets, std::size_t destination) {
    items_ = MenuBarPane::moved(std::move(items_), offsets, destination);
    save();
    refreshList();
}

// Replaces the whole list, edits included, and selects the first item. An empty preset clears the
// selection, and refreshSide then shows the placeholder.
void MenuBarSettings::applyPreset(MenuBarItemConfig::Preset preset) {
    items_ = MenuBarItemConfig::items(preset);
    selection_ = items_.empty() ? std::nullopt : std::optional(items_.front().id);
    save();
    refreshList();
    refreshSide();
}

// Shared by the list and the preview strip. The selection is state of the pane alone, so nothing
// is saved.
void MenuBarSettings::select(const std::optional<std::string>& id) {
    selection_ = id;
    refreshList();
    refreshSide();
}

// Finds the item by its id; an unknown id is ignored, and an item without a difference is neither
// saved nor redrawn. The editor is left out of the refresh, as it is the source of the change and
// may be in the middle of typing.
void MenuBarSettings::edit(const MenuBarItemConfig& item) {
    for (auto& i : items_) {
        if (i.id != item.id) continue;
        if (i == item) return;
        i = item;
        save();
        refreshList();
        strip_->update();
        return;
    }
}

void MenuBarSettings::setLayout(const std::string& raw) {
    // Read before the new value is written, as it could not be compared afterwards.
    const std::string before = SettingsCatalogue::string(ctx_.defaults, MenuBarRules::layoutKey);
    ctx_.defaults.setString(MenuBarRules::layoutKey, raw);
    // The tray rebuilds with the new layout; the list itself is not stored again.
    if (raw != before) MenuBarItemStore::post();
}

// Refills the widget from items_ and marks the selected row. Without the flag, setting the current
// item would call select, which calls this method again in the middle of the loop.
void MenuBarSettings::refreshList() {
    refreshing_ = true;
    list_->clear();
    const QColor ink = ViewPalette::current().text;
    for (const auto& item : items_) {
        // Being built with the list as its parent appends the row, so the rows stand in the order
        // of items_, which the row handler relies on.
        auto* row = new QListWidgetItem(QIcon(MenuBarSymbols::pixmap(systemImage(item.module), 14, ink)),
                                        q(MenuBarPane::rowTitle(item)), list_);
        row->setData(Qt::UserRole, q(item.id));
        if (selection_ && item.id == *selection_) list_->setCurrentItem(row);
    }
    refreshing_ = false;
    // Follows both the selection and the number of items, so it is worked out after any change to
    // either.
    remove_->setEnabled(MenuBarPane::canRemove(selection_.has_value(), items_.size()));
    remove_->setToolTip(q(MenuBarPane::removeHelp(items_.size())));
    strip_->update();
}

void MenuBarSettings::refreshNote() {
    const auto note = MenuBarPane::layoutNote(ctx_.status.hidden(), ctx_.status.autoCombined(),
                                              ctx_.status.combinedShowing());
    note_->setText(note ? q(*note) : QString());
    // Hides the whole row around the label, so the symbol goes with the text and no gap is left.
    note_->parentWidget()->setVisible(note.has_value());
}

// Opens the editor on the selected item. Without a selection, or with an id no longer in the list,
// the loop falls through to the placeholder.
void MenuBarSettings::refreshSide() {
    for (const auto& item : items_) {
        if (selection_ && item.id == *selection_) {
            editor_->setItem(item);
            side_->setCurrentWidget(editor_);
            return;
        }
    }
    side_->setCurrentIndex(0);
}

QString MenuBarSettings::layoutNoteTextForTests() const {
    // Asks for visibility relative to the pane, since plain isVisible is false for as long as the
    // pane itself has not been shown.
    return note_->parentWidget()->isVisibleTo(this) ? note_->text() : QString();
}

bool MenuBarSettings::removeEnabledForTests() const {
    return remove_->isEnabled();
}

QString MenuBarSettings::removeHelp() const {
    return remove_->toolTip();
}

}  // namespace korvista
