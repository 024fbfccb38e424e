/*
 * Builds the spectral-editing toolbar: three toggle buttons that pick the store's spectral tool, a
 * brush-size slider with its label shown only while the brush is chosen, and a button that opens a
 * popover for the spectrogram's frequency scale and dynamic range. Both widgets read from and
 * write to StudioStore. The toolbar re-reads the tool and brush size in refresh whenever the store
 * signals a change to either. The popover writes a SpectralDisplay back by copying the stored one
 * and changing a single field. A new popover is built on each opening, deletes itself on close,
 * and its destruction turns the toolbar button off.
 */
#include "timeline/SpectralToolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "model/Localization.h"
#include "model/NumberFormat.h"
#include "store/StudioStore.h"
#include "widgets/Accessibility.h"
#include "widgets/Fonts.h"
#include "widgets/Palette.h"
#include "widgets/SegmentedControl.h"
#include "widgets/Styling.h"
#include "widgets/ToolButton.h"

namespace tessoral {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

using styling::label;

// Clamps to ±1e15 before the cast so the conversion cannot overflow, then truncates toward zero;
// NaN and infinities give 0. For example, 12.9 gives 12 and -3.7 gives -3.
long long truncated(double v) { return std::isfinite(v) ? static_cast<long long>(std::clamp(v, -1.0e15, 1.0e15)) : 0; }

QString rangeText(double range) { return qs(L("{0} дБ", num::integer(truncated(range)))); }

}  // namespace

// Ignoring the event lets it propagate to the parent, so scrolling over the slider scrolls the
// surroundings and never changes the value.
void WheelFreeSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

// Uses the same truncation as the slider, so a size of 12.7 reads "12 px".
QString brushSizeText(double size) { return qs(num::integer(truncated(size))) + QStringLiteral(" px"); }

// ---- the display popover ----

SpectralDisplayPopover::SpectralDisplayPopover(StudioStore& store, double range, QWidget* parent)
    : QFrame(parent, Qt::Popup), store_(store), range_(range) {
    setObjectName(QStringLiteral("spectralDisplayPopover"));
    accessibility::exposePopover(this, qs(L("Отображение спектра: шкала и динамический диапазон")));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_NoMouseReplay);  // the click that closes it does not reopen it
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(250);
    styling::fillBackground(this, Palette::raised());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->addWidget(label(qs(L("ОТОБРАЖЕНИЕ СПЕКТРА")), Fonts::ui(10, QFont::DemiBold), Palette::secondaryText(), this));

    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(label(qs(L("Шкала частот")), Fonts::ui(11), Palette::primaryText(), this));
    // Segment 0 is log and segment 1 is linear. The activated handler and both setCurrentIndex
    // calls rely on this order.
    scale_ = new SegmentedControl({qs(title(SpectralScale::log)), qs(title(SpectralScale::linear))}, this);
    scale_->setObjectName(QStringLiteral("frequencyScalePicker"));
    scale_->setAccessibleName(qs(L("Шкала частот")));
    scale_->setToolTip(qs(L("Логарифмическая шкала растягивает низкие частоты, линейная — высокие")));
    // Copies the stored display and changes only the scale, so the stored dynamic range is kept.
    connect(scale_, &SegmentedControl::activated, this, [this](int i) {
        SpectralDisplay d = store_.spectralDisplay();
        d.scale = i == 1 ? SpectralScale::linear : SpectralScale::log;
        store_.setSpectralDisplay(d);
    });
    scaleRow->addWidget(scale_, 1);
    column->addLayout(scaleRow);

    auto* rangeBox = new QWidget(this);
    rangeBox->setToolTip(qs(L("Меньший диапазон скрывает тихие составляющие, больший показывает шум и хвосты")));
    auto* rangeColumn = new QVBoxLayout(rangeBox);
    rangeColumn->setContentsMargins(0, 0, 0, 0);
    rangeColumn->setSpacing(6);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(label(qs(L("Динамический диапазон")), Fonts::ui(11), Palette::primaryText(), rangeBox));
    rangeRow->addStretch(1);
    rangeLabel_ = label(QString(), Fonts::mono(11), Palette::secondaryText(), rangeBox);
    rangeLabel_->setObjectName(QStringLiteral("dynamicRangeLabel"));
    rangeRow->addWidget(rangeLabel_);
    rangeColumn->addLayout(rangeRow);
    slider_ = new WheelFreeSlider(Qt::Horizontal, rangeBox);
    slider_->setObjectName(QStringLiteral("dynamicRangeSlider"));
    slider_->setAccessibleName(qs(L("Динамический диапазон")));
    slider_->setRange(20, 60);  // steps of 2 dB over 40…120
    slider_->setSingleStep(1);
    slider_->setPageStep(5);
    // The label follows the draft; the store hears of it on release, or at once for a key or
    // page step made without holding the thumb.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        // loading_ is set while refresh moves the slider, so positioning it programmatically never
        // writes back to the store.
        if (loading_) return;
        // The slider value is half the range in dB. Position 33 gives 66 dB. While the thumb is
        // held, only the label changes.
        setRange(2.0 * v, !slider_->isSliderDown());
    });
    // A drag ends with one store write carrying the final position.
    connect(slider_, &QSlider::sliderReleased, this, [this] { setRange(2.0 * slider_->value(), true); });
    rangeColumn->addWidget(slider_);
    column->addWidget(rangeBox);

    reset_ = new QPushButton(qs(L("По умолчанию")), this);
    reset_->setObjectName(QStringLiteral("spectralDisplayReset"));
    reset_->setFont(Fonts::ui(11));
    reset_->setAutoDefault(false);
    connect(reset_, &QPushButton::clicked, this, [this] {
        // Updates the local range first so that refresh places the slider at 33 (66 / 2) under
        // loading_, without a second store write.
        range_ = 66.0;
        store_.setSpectralDisplay(SpectralDisplay{SpectralScale::log, 66.0});
        refresh();
    });
    column->addWidget(reset_, 0, Qt::AlignLeft);

    // Only the scale picker follows the store. The range slider keeps the popover's own range_,
    // which was taken from the store when it opened.
    connect(&store_, &StudioStore::spectralDisplayChanged, this, [this] {
        scale_->setCurrentIndex(store_.spectralDisplay().scale == SpectralScale::linear ? 1 : 0);
    });
    refresh();
}

// The label always follows the new value. write false keeps the value as a draft that is not sent
// to the store.
void SpectralDisplayPopover::setRange(double range, bool write) {
    range_ = range;
    rangeLabel_->setText(rangeText(range_));
    if (!write) return;
    SpectralDisplay d = store_.spectralDisplay();
    d.dynamicRange = range_;
    store_.setSpectralDisplay(d);
}

void SpectralDisplayPopover::refresh() {
    loading_ = true;
    scale_->setCurrentIndex(store_.spectralDisplay().scale == SpectralScale::linear ? 1 : 0);
    // A non-finite range moves the slider to 66 dB, but the label still goes through rangeText,
    // which prints 0 for it.
    const double r = std::isfinite(range_) ? range_ : 66.0;
    // Clamps to the slider's 40…120 dB span and rounds to the 2 dB grid. 30 dB becomes 40, then
    // position 20. 67 dB becomes 33.5, which rounds to 34, so the slider shows 68 while the label
    // shows 67.
    slider_->setValue(int(std::lround(std::clamp(r, 40.0, 120.0) / 2.0)));
    rangeLabel_->setText(rangeText(range_));
    loading_ = false;
}

// ---- the toolbar ----

SpectralToolbar::SpectralToolbar(StudioStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("spectralToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // The divider is a 7×20 spacer that mouse events pass through, with a 1-px line in the line
    // colour drawn at x = 3.
    auto* divider = new QWidget(this);
    divider->setFixedSize(7, 20);
    divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        auto* inner = new QWidget(divider);
        inner->setGeometry(3, 0, 1, 20);
        QPalette pal = inner->palette();
        pal.setColor(QPalette::Window, Palette::line());
        inner->setPalette(pal);
        inner->setAutoFillBackground(true);
    }
    row->addWidget(divider);
    struct Tool {
        SpectralTool tool;
        const char* symbol;
        const char* title;
        const char* name;
    };
    // The button at index i is shown active when int(store tool) equals i, so this array's order
    // is tied to SpectralTool's integer values.
    const Tool tools[] = {
        {SpectralTool::rectangle, "rectangle.dashed", "Прямоугольник: время по горизонтали, частоты по вертикали", "spectralRectangle"},
        {SpectralTool::brush, "paintbrush.pointed", "Кисть: закрасьте область спектра; Alt или Shift — стереть из маски", "spectralBrush"},
        {SpectralTool::lasso, "lasso", "Лассо: обведите область произвольной формы; Alt или Shift — вычесть из маски", "spectralLasso"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const SpectralTool tool = tools[i].tool;
        // Each callback captures its own tool and only writes it to the store. The buttons'
        // highlight comes back through spectralToolChanged and refresh.
        tools_[i] = new ToolButton(QString::fromLatin1(tools[i].symbol), qs(L(tools[i].title)), false, Palette::accent(),
                                   [this, tool] { store_.setSpectralTool(tool); }, this);
        tools_[i]->setObjectName(QString::fromLatin1(tools[i].name));
        tools_[i]->makeToggle();
        row->addWidget(tools_[i]);
    }
    brush_ = new WheelFreeSlider(Qt::Horizontal, this);
    brush_->setObjectName(QStringLiteral("brushSizeSlider"));
    brush_->setRange(4, 80);
    brush_->setSingleStep(1);
    // Its full width always: a narrow editor moves the whole toolbar to a row of its own instead.
    brush_->setFixedWidth(80);
    brush_->setToolTip(qs(L("Размер кисти, пикселей")));
    brush_->setAccessibleName(qs(L("Размер кисти")));
    connect(brush_, &QSlider::valueChanged, this, [this](int v) {
        // Skips the write when the slider already matches the truncated stored size. A stored 12.5
        // with the slider at 12 keeps its fraction.
        if (truncated(store_.spectralBrushSize()) != v) store_.setSpectralBrushSize(v);
    });
    row->addWidget(brush_);
    brushLabel_ = label(QString(), Fonts::mono(10), Palette::secondaryText(), this);
    brushLabel_->setObjectName(QStringLiteral("brushSizeLabel"));
    brushLabel_->setFixedWidth(38);
    row->addWidget(brushLabel_);
    display_ = new ToolButton(QStringLiteral("slider.vertical.3"), qs(L("Отображение спектра: шкала и динамический диапазон")),
                              false, Palette::accent(), [this] { toggleDisplay(); }, this);
    display_->setObjectName(QStringLiteral("spectralDisplayButton"));
    row->addWidget(display_);

    connect(&store_, &StudioStore::spectralToolChanged, this, &SpectralToolbar::refresh);
    connect(&store_, &StudioStore::spectralBrushSizeChanged, this, &SpectralToolbar::refresh);
    refresh();
}

void SpectralToolbar::refresh() {
    const SpectralTool tool = store_.spectralTool();
    // Exactly one of the three buttons is lit, the one whose index equals the tool's integer
    // value.
    for (std::size_t i = 0; i < 3; ++i) tools_[i]->setActive(int(tool) == int(i));
    const bool brush = tool == SpectralTool::brush;
    brush_->setVisible(brush);
    brushLabel_->setVisible(brush);
    const double size = store_.spectralBrushSize();
    // Blocks valueChanged during setValue, which would otherwise send the clamped value back to
    // the store.
    const QSignalBlocker quiet(brush_);
    // The slider is clamped to 4…80, but the label shows the unclamped size: 100 puts the slider
    // at 80 and the label at "100 px".
    brush_->setValue(int(std::clamp<long long>(truncated(size), 4, 80)));
    brushLabel_->setText(brushSizeText(size));
}

void SpectralToolbar::toggleDisplay() {
    // Re-reads the stored range on every click, so a newly built popover starts from the current
    // store value.
    range_ = store_.spectralDisplay().dynamicRange;
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        display_->setActive(false);
        return;
    }
    popover_ = new SpectralDisplayPopover(store_, range_, this);
    // The button hears of the closing (a click outside included) while it exists itself.
    connect(popover_, &QObject::destroyed, display_, [button = display_] { button->setActive(false); });
    popover_->adjustSize();
    // Above the button, or below it where the screen has no room above (the window near the top
    // of the screen, or on Wayland, where a window's own corner is the origin); never over it.
    const QRect button(display_->mapToGlobal(QPoint(0, 0)), display_->size());
    const QScreen* screen = display_->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const int gap = 4;
    // Prefers the space above. With the button's top at 500 and the popover 200 tall, y = 500 − 4
    // − 200 = 296.
    int y = button.top() - gap - popover_->height();
    // QRect::bottom is the last row inside, so bottom + 1 + gap leaves exactly a 4-px gap below
    // the button.
    if (!area.isEmpty() && y < area.top()) y = button.bottom() + 1 + gap;
    // Centres the popover on the button. The + 1 accounts for QRect::center rounding down on even
    // widths.
    int x = button.center().x() + 1 - popover_->width() / 2;
    // Keeps the right edge on screen. For example, with a 1920-px area and a 250-px popover, x =
    // 1800 becomes 1670. The max keeps the left edge when the popover is wider than the screen.
    if (!area.isEmpty()) x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - popover_->width()));
    popover_->move(x, y);
    popover_->show();
    display_->setActive(true);
}

}  // namespace tessoral
