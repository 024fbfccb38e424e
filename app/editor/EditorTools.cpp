/*
 * Builds the editor's two-row toolbar, plus a third row that is used only when the spectral
 * toolbar does not fit on row 2. Each button or picker calls a `StudioStore` action directly and
 * does not change its own look. Each connected store signal runs `refresh`, which reads store
 * state back into active, enabled and visible flags and then calls `placeSpectral`.
 * `placeSpectral` also runs on resize and layout requests. It measures row 2 and moves
 * `spectralSlot_` between `second_` and `third_`, setting the height to two or three row heights.
 * `minimumSizeHint` uses the same measurement.
 */
#include "app/editor/EditorTools.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/inspector/InspectorStyle.h"
#include "model/Localization.h"
#include "store/StudioStore.h"
#include "widgets/SegmentedControl.h"
#include "widgets/ToolButton.h"

namespace tessoral {

namespace {

// A vertical divider 20 high with 3 points either side.
QWidget* separator(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("separator"));
    // The width of 7 minus the 3-point margins on each side leaves one point for the hairline.
    box->setFixedSize(7, 20);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(3, 0, 3, 0);
    row->addWidget(ui::hairline(Qt::Vertical, box));
    return box;
}

// Gives a row the fixed `kRowHeight` and a margin-free horizontal layout. The widget's fixed
// height of two or three `kRowHeight`s is correct only while every row keeps exactly this height.
QHBoxLayout* rowOf(QWidget* row, int spacing) {
    row->setFixedHeight(EditorTools::kRowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

EditorTools::EditorTools(StudioStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("editorTools"));
    // The widget starts at two rows. `placeSpectral` raises this to three while the spectral
    // toolbar is wrapped.
    setFixedHeight(2 * kRowHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palette::panel());
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 0, 9, 0);
    column->setSpacing(0);
    const QColor primary = Palette::primaryText();

    // ---- row 1 ----
    auto* first = new QWidget(this);
    first->setObjectName(QStringLiteral("toolsRow1"));
    QHBoxLayout* r1 = rowOf(first, 1);
    const struct {
        TimelineTool tool;
        const char* symbol;
        const char* name;
        const char* key;
    } tools[] = {{TimelineTool::move, "arrow.up.left.and.arrow.down.right", "Перемещение", "V"},
                 {TimelineTool::select, "selection.pin.in.out", "Выделение времени", "T"},
                 {TimelineTool::razor, "scissors", "Лезвие", "R"}};
    // `tools_[i]` follows the order move, select, razor. `refresh` keeps its own array in the same
    // order, so the two lists must change together.
    for (std::size_t i = 0; i < 3; ++i) {
        const TimelineTool tool = tools[i].tool;
        // The tooltip is the localized name followed by the key in parentheses, for example "…
        // (V)". The tool is captured by value, so each button sets only its own tool.
        tools_[i] = new ToolButton(QString::fromLatin1(tools[i].symbol),
                                   ui::qs(L(tools[i].name) + " (" + tools[i].key + ")"), false, Palette::accent(),
                                   [this, tool] { store_.setTimelineTool(tool); }, first);
        // As toggles, these buttons can show which tool is current through `setActive` in
        // `refresh`.
        tools_[i]->makeToggle();
        r1->addWidget(tools_[i]);
    }
    r1->addWidget(separator(first));
    undo_ = new ToolButton(QStringLiteral("arrow.uturn.backward"), ui::qs(L("Отменить")), false, primary,
                           [this] { store_.undo(); }, first);
    redo_ = new ToolButton(QStringLiteral("arrow.uturn.forward"), ui::qs(L("Повторить")), false, primary,
                           [this] { store_.redo(); }, first);
    r1->addWidget(undo_);
    r1->addWidget(redo_);
    r1->addWidget(separator(first));
    // The four clip buttons share one parent, so `refresh` can enable or disable them all with one
    // call based on whether a clip is selected.
    clipGroup_ = new QWidget(first);
    clipGroup_->setObjectName(QStringLiteral("clipEditGroup"));
    auto* group = new QHBoxLayout(clipGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(1);
    // `copy(true)` is the cut path. The copy button further down calls `copy(false)`.
    clip_[0] = new ToolButton(QStringLiteral("scissors"), ui::qs(L("Вырезать")), false, primary,
                              [this] { store_.copy(true); }, clipGroup_);
    clip_[1] = new ToolButton(QStringLiteral("rectangle.split.2x1"), ui::qs(L("Разделить в позиции курсора")), false,
                              primary, [this] { store_.split(); }, clipGroup_);
    clip_[2] = new ToolButton(QStringLiteral("crop"), ui::qs(L("Обрезать по выделению")), false, primary,
                              [this] { store_.edit(EditAction::trim); }, clipGroup_);
    clip_[3] = new ToolButton(QStringLiteral("square.on.square"), ui::qs(L("Копировать фрагмент")), false, primary,
                              [this] { store_.copy(false); }, clipGroup_);
    for (ToolButton* b : clip_) group->addWidget(b);
    r1->addWidget(clipGroup_);
    paste_ = new ToolButton(QStringLiteral("doc.on.clipboard"), ui::qs(L("Вставить фрагмент")), false, primary,
                            [this] { store_.paste(); }, first);
    r1->addWidget(paste_);
    // The stretch pushes the marker button to the right edge of row 1.
    r1->addStretch(1);
    marker_ = new ToolButton(QStringLiteral("bookmark"), ui::qs(L("Добавить маркер")), false, primary,
                             [this] { store_.addMarker(); }, first);
    r1->addWidget(marker_);
    column->addWidget(first);

    // ---- row 2 ----
    auto* second = new QWidget(this);
    second->setObjectName(QStringLiteral("toolsRow2"));
    QHBoxLayout* r2 = rowOf(second, 3);
    // Index 0 is the waveform and index 1 the spectrogram. `activated` sends `i == 1` as the
    // spectral flag, and `refresh` sets the index back from the store.
    display_ = new SegmentedControl({ui::qs(L("Волна")), ui::qs(L("Спектр"))}, second);
    display_->setObjectName(QStringLiteral("displayPicker"));
    display_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // sized to its content
    // The small control size: the row keeps to the smallest window in both languages.
    display_->setFont(Fonts::ui(11, QFont::Medium));
    display_->setAccessibleName(ui::qs(L("Вид")));
    display_->setToolTip(ui::qs(L("Волновая форма или спектрограмма 45 Гц – 22 кГц")));
    connect(display_, &SegmentedControl::activated, this, [this](int i) { store_.setSpectralView(i == 1); });
    r2->addWidget(display_);
    // This is an empty host with its own layout. `placeSpectral` moves it between row 2 and row 3,
    // so other code must not assume its parent is `second_`.
    spectralSlot_ = new QWidget(second);
    spectralSlot_->setObjectName(QStringLiteral("spectralToolbarSlot"));
    auto* spectralLayout = new QHBoxLayout(spectralSlot_);
    spectralLayout->setContentsMargins(0, 0, 0, 0);
    spectralLayout->setSpacing(3);
    r2->addWidget(spectralSlot_);
    snapping_ = new ToolButton(QStringLiteral("point.topleft.down.to.point.bottomright.curvepath"),
                               ui::qs(L("Привязка к краям и маркерам")), false, Palette::accent(),
                               [this] { store_.setSnapping(!store_.snapping()); }, second);
    analysis_ = new ToolButton(QStringLiteral("chart.xyaxis.line"), ui::qs(L("Частотный анализ")), false,
                               Palette::accent(), [this] { store_.setShowAnalysis(!store_.showAnalysis()); }, second);
    envelopes_ = new ToolButton(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                ui::qs(L("Огибающие громкости и панорамы")), false, Palette::accent(),
                                [this] { store_.setShowEnvelopes(!store_.showEnvelopes()); }, second);
    for (ToolButton* toggle : {snapping_, analysis_, envelopes_}) {
        toggle->makeToggle();
        r2->addWidget(toggle);
    }
    r2->addSpacing(4);
    r2->addStretch(1);
    // This slot ends with a separator. `refresh` shows it only in waveform mode while the
    // spectrogram is off.
    amplitudeSlot_ = new QWidget(second);
    amplitudeSlot_->setObjectName(QStringLiteral("amplitudeZoomSlot"));
    auto* amplitudeLayout = new QHBoxLayout(amplitudeSlot_);
    amplitudeLayout->setContentsMargins(0, 0, 0, 0);
    amplitudeLayout->setSpacing(3);
    // The amplitude zoom controls go before this separator.
    amplitudeLayout->addWidget(separator(amplitudeSlot_));
    r2->addWidget(amplitudeSlot_);
    zoomOut_ = new ToolButton(QStringLiteral("minus.magnifyingglass"), ui::qs(L("Уменьшить (Ctrl+-)")), false, primary,
                              [this] { store_.setZoom(store_.zoom() / kZoomStep, std::nullopt, 0.5); }, second);
    readout_ = ui::label({}, Fonts::mono(10), primary, second);
    readout_->setObjectName(QStringLiteral("zoomReadout"));
    // The fixed width keeps the neighbouring zoom buttons in place as the readout text changes,
    // for example from "1×" to "32×".
    readout_->setFixedWidth(28);
    readout_->setAlignment(Qt::AlignCenter);
    zoomIn_ = new ToolButton(QStringLiteral("plus.magnifyingglass"), ui::qs(L("Увеличить (Ctrl+=)")), false, primary,
                             [this] { store_.setZoom(store_.zoom() * kZoomStep, std::nullopt, 0.5); }, second);
    zoomSelection_ = new ToolButton(QStringLiteral("rectangle.and.arrow.up.right.and.arrow.down.left"),
                                    ui::qs(L("Масштаб по выделению (Ctrl+Alt+=)")), false, primary,
                                    [this] { store_.zoomToSelection(); }, second);
    whole_ = new ToolButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                            ui::qs(L("Показать весь проект (Ctrl+0)")), false, primary,
                            [this] { store_.setZoom(1.0, 0.0, 0.0); }, second);
    for (QWidget* w : {static_cast<QWidget*>(zoomOut_), static_cast<QWidget*>(readout_), static_cast<QWidget*>(zoomIn_),
                       static_cast<QWidget*>(zoomSelection_), static_cast<QWidget*>(whole_)})
        r2->addWidget(w);
    column->addWidget(second);
    // `second_` is kept for `rowWidthWithoutSpectral` and `placeSpectral`, which measure and
    // re-parent against it.
    second_ = second;

    // ---- row 3: the spectral toolbar where row 2 has no room for it ----
    third_ = new QWidget(this);
    third_->setObjectName(QStringLiteral("toolsRow3"));
    // Row 3 holds only a stretch at first. The spectral slot is inserted before it at index 0, so
    // the stretch keeps the slot on the left.
    rowOf(third_, 3)->addStretch(1);
    third_->hide();
    column->addWidget(third_);

    // Each listed signal re-runs the whole of `refresh`. A new piece of store state that the
    // toolbar shows needs its signal added here.
    for (auto signal : {&StudioStore::timelineToolChanged, &StudioStore::undoNamesChanged,
                        &StudioStore::redoNamesChanged, &StudioStore::selectedIDChanged, &StudioStore::sessionChanged,
                        &StudioStore::clipboardChanged, &StudioStore::spectralViewChanged,
                        &StudioStore::editorModeChanged, &StudioStore::snappingChanged,
                        &StudioStore::showAnalysisChanged, &StudioStore::showEnvelopesChanged,
                        &StudioStore::zoomChanged, &StudioStore::selectionChanged})
        connect(&store_, signal, this, &EditorTools::refresh);
    // This first call syncs every control with the store before any signal has fired.
    refresh();
}

void EditorTools::refresh() {
    const StudioStore& s = store_;
    const TimelineTool tools[] = {TimelineTool::move, TimelineTool::select, TimelineTool::razor};
    // Exactly one tool button is active: the one that matches the store's current timeline tool.
    for (std::size_t i = 0; i < 3; ++i) tools_[i]->setActive(s.timelineTool() == tools[i]);
    undo_->setEnabled(!s.undoNames().empty());
    redo_->setEnabled(!s.redoNames().empty());
    // Cut, split, trim and copy need a selected clip index. Paste needs a non-empty clipboard
    // instead.
    clipGroup_->setEnabled(s.selectedIndex().has_value());
    paste_->setEnabled(s.clipboard().has_value());
    marker_->setEnabled(!s.session().tracks.empty());

    // Mixer mode disables the display picker and envelopes. It also hides the spectral slot even
    // while `spectralView` is true.
    const bool mixer = s.editorMode() == EditorMode::mixer;
    display_->setCurrentIndex(s.spectralView() ? 1 : 0);
    display_->setEnabled(!mixer);
    // This visibility change alters `isHidden()`, which `placeSpectral` reads at the end of
    // `refresh`.
    spectralSlot_->setVisible(s.spectralView() && !mixer);
    snapping_->setActive(s.snapping());
    analysis_->setActive(s.showAnalysis());
    envelopes_->setActive(s.showEnvelopes());
    envelopes_->setEnabled(!mixer);
    amplitudeSlot_->setVisible(s.editorMode() == EditorMode::waveform && !s.spectralView());

    const double zoom = s.zoom();
    // Zoom out is disabled at 1.0 or below, and zoom in at 32.0 or above. Because the tests are
    // negated comparisons, a NaN zoom leaves both buttons enabled.
    zoomOut_->setEnabled(!(zoom <= 1.0));
    zoomIn_->setEnabled(!(zoom >= 32.0));
    // The zoom is shown with no decimals and a multiplication sign, for example 4.0 reads "4×".
    readout_->setText(ui::qs(num::fixed(zoom, 0) + "\u00D7"));
    // Zoom to selection needs either a time selection or a selected clip.
    zoomSelection_->setEnabled(s.selection().has_value() || s.selectedIndex().has_value());
    // This runs last because the spectral slot's visibility may have just changed above.
    placeSpectral();
}

// Takes row 2's minimum layout width. If the spectral slot is visible on row 2, it subtracts the
// slot's minimum width and one spacing. For example, 620 − (180 + 3) = 437.
int EditorTools::rowWidthWithoutSpectral() const {
    int w = second_->layout()->minimumSize().width();
    if (spectralSlot_->parentWidget() == second_ && !spectralSlot_->isHidden())
        w -= spectralSlot_->minimumSizeHint().width() + second_->layout()->spacing();
    return w;
}

// Returns true only while the slot sits on row 3 and is not hidden.
bool EditorTools::spectralWrapped() const { return spectralSlot_->parentWidget() == third_ && !spectralSlot_->isHidden(); }

QSize EditorTools::minimumSizeHint() const {
    const QMargins m = layout()->contentsMargins();
    // Row 1 is found by its object name. Renaming `"toolsRow1"` makes `findChild` return null
    // here.
    int w = std::max(findChild<QWidget*>(QStringLiteral("toolsRow1"))->minimumSizeHint().width(), rowWidthWithoutSpectral());
    // On its own row the toolbar stands under its place after the picker.
    if (!spectralSlot_->isHidden())
        w = std::max(w, display_->sizeHint().width() + second_->layout()->spacing() + spectralSlot_->minimumSizeHint().width());
    // The widget's left and right margins of 9 are added back. The height stays at whatever
    // `placeSpectral` last fixed.
    return {w + m.left() + m.right(), height()};
}

bool EditorTools::event(QEvent* event) {
    // The base handler runs first, so the new size or layout is settled before it is measured.
    const bool handled = QWidget::event(event);
    // A width of its own, or a toolbar that grew or shrank (the brush size shown or hidden).
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) placeSpectral();
    return handled;
}

void EditorTools::placeSpectral() {
    // This guard stops re-entry: re-parenting the slot and `setFixedHeight` post resize and layout
    // events that call `placeSpectral` again.
    if (placing_) return;
    placing_ = true;
    // The visibility is read before `setParent`, which hides a re-parented widget. It is restored
    // a few lines below.
    const bool shown = !spectralSlot_->isHidden();
    const int spacing = second_->layout()->spacing();
    // The room is the content width minus the layout's left and right margins (9 each).
    const int room = contentsRect().width() - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    // For example, with 437 + 3 + 180 = 620 needed and 600 of room, the slot wraps to row 3. When
    // the slot is hidden it never wraps.
    const bool wrap = shown && rowWidthWithoutSpectral() + spacing + spectralSlot_->minimumSizeHint().width() > room;
    QWidget* row = wrap ? third_ : second_;
    if (spectralSlot_->parentWidget() != row) {
        // The slot is taken out of its old layout before re-parenting, so that layout keeps no
        // stale item.
        static_cast<QBoxLayout*>(spectralSlot_->parentWidget()->layout())->removeWidget(spectralSlot_);
        spectralSlot_->setParent(row);
        // After the picker on row 2; first on row 3, indented to stand under that place.
        static_cast<QBoxLayout*>(row->layout())->insertWidget(wrap ? 0 : 1, spectralSlot_);
        spectralSlot_->setVisible(shown);
    }
    // The left margin equals the picker's width plus spacing, so on row 3 the slot lines up under
    // its row-2 position.
    if (wrap) third_->layout()->setContentsMargins(display_->sizeHint().width() + spacing, 0, 0, 0);
    third_->setVisible(wrap);
    // The height follows the row count, giving two or three `kRowHeight`s.
    setFixedHeight((wrap ? 3 : 2) * kRowHeight);
    placing_ = false;
}

}  // namespace tessoral
