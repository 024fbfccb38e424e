// The timeline's smaller tools: navigation, beat grid and amplitude scale, the tempo control, the
// spectral toolbar and the spectral repair panel, over a real store.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "model/Localization.h"
#include "timeline/AmplitudeScale.h"
#include "timeline/BeatGridOverlay.h"
#include "timeline/MultitrackTimeline.h"
#include "timeline/NavigationView.h"
#include "timeline/SpectralRepairPanel.h"
#include "timeline/SpectralToolbar.h"
#include "timeline/TempoControl.h"
#include "widgets/Palette.h"
#include "timeline/TimelineTestSupport.h"
#include "widgets/SegmentedControl.h"
#include "widgets/ToolButton.h"
#include "widgets/ValueSlider.h"

namespace tessoral::test {
namespace {

// Used for the non-ASCII literals compared below.
QString q(const char* s) { return QString::fromUtf8(s); }

// ---- navigation ----

TEST(Navigation, AnchorsStayInsideTheStrip) {
    // `anchorX` is clamped to 0 … width-1: -5 s gives 0, and 90 s of 60 gives 799. 30 s of 60 on
    // 3000 pixels is 1500. A width of 0.5 leaves no room and gives 0.
    EXPECT_EQ(Navigation::anchorX(0, 800, 0), 0.0);
    EXPECT_EQ(Navigation::anchorX(3, 800, 0), 799.0);
    EXPECT_EQ(Navigation::anchorX(-5, 800, 60), 0.0);
    EXPECT_EQ(Navigation::anchorX(90, 800, 60), 799.0);
    EXPECT_EQ(Navigation::anchorX(30, 0.5, 60), 0.0);
    EXPECT_EQ(Navigation::anchorX(30, 3000, 60), 1500.0);
    // A pointer at x 600 of a 600-pixel strip is at fraction 1.0. x 1500 of 3000 pixels over 60 s
    // is at 30 s.
    EXPECT_EQ(Navigation::pointerFraction(600, 600), 1.0);
    EXPECT_EQ(Navigation::pointerTime(1500, 3000, 60), 30.0);
    // With a NaN width the test expects the raw x, 10, back.
    EXPECT_EQ(Navigation::pointerFraction(10, std::nan("")), 10.0);
}

// A plain scroll view whose content is 600 × zoom wide for 60 s.
struct NavFixture {
    LanesFixture fx;
    QScrollArea area;
    QWidget* content = new QWidget;
    NavigationController* nav = nullptr;
    NavFixture() {
        fx.rows(1);
        fx.add(0, 0, 59);  // the timeline spans 60 s
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area.setWidget(content);
        // The viewport is fixed at 600 × 300. The area is sized to the viewport plus both scroll
        // bars and a 2-pixel frame allowance.
        area.viewport()->setFixedSize(600, 300);
        area.resize(600 + area.verticalScrollBar()->sizeHint().width() + 2, 300 + area.horizontalScrollBar()->sizeHint().height() + 2);
        content->resize(600, 1000);
        nav = new NavigationController(*fx.store, &area, content,
                                       {[] { return 600.0; }, [this] { return 600.0 * fx.store->zoom(); }, [] { return 60.0; }});
        // Resizes the content on each zoom change, so the scroll range matches the content-width
        // callback.
        QObject::connect(fx.store.get(), &StudioStore::zoomChanged, content,
                         [this] { content->resize(int(600 * fx.store->zoom()), 1000); });
        area.show();
        pump();
    }
    void mouse(QWidget* w, QEvent::Type type, QPointF at) {
        // A buttonless move, i.e. a hover.
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
};

TEST(Navigation, ZoomKeepsItsFocusAtItsFraction) {
    NavFixture n;
    n.area.verticalScrollBar()->setValue(120);
    // Zoom 4 makes the content 2400 wide, so 30 s is at x 1200. With focus fraction 0.25 of 600
    // (150 pixels), the expected scroll is 1050, within 1 pixel.
    n.fx.store->setZoom(4, 30.0, 0.25);
    // The scroll is expected only after the event loop runs, not during the zoom notification.
    EXPECT_EQ(n.area.horizontalScrollBar()->value(), 0);  // not inside the change notification
    pump();
    const double x30 = 2400.0 * 30.0 / 60.0;
    EXPECT_LE(std::abs(x30 - n.area.horizontalScrollBar()->value() - 150.0), 1.0);
    // The horizontal zoom scroll leaves the vertical position unchanged.
    EXPECT_EQ(n.area.verticalScrollBar()->value(), 120);
    // The same zoom again (a new focus id) scrolls again.
    n.area.horizontalScrollBar()->setValue(0);
    // Repeating the same zoom and focus must scroll again after the user has scrolled away.
    n.fx.store->setZoom(4, 30.0, 0.25);
    pump();
    EXPECT_LE(std::abs(x30 - n.area.horizontalScrollBar()->value() - 150.0), 1.0);
}

TEST(Navigation, PointerOverTheContentAndLeaving) {
    NavFixture n;
    // Zoom 5 makes the content 3000 wide, so x 1500 is 30 s.
    n.fx.store->setZoom(5, 0.0, 0.0);  // 3000 points for 60 s
    pump();
    n.mouse(n.content, QEvent::MouseMove, QPointF(1500, 10));
    ASSERT_TRUE(n.fx.store->viewport().pointerTime.has_value());
    EXPECT_DOUBLE_EQ(*n.fx.store->viewport().pointerTime, 30.0);
    // x 600 on the 600-wide viewport is fraction 1.0.
    n.mouse(n.area.viewport(), QEvent::MouseMove, QPointF(600, 10));
    EXPECT_DOUBLE_EQ(n.fx.store->viewport().pointerFraction.value_or(-1), 1.0);
    QEvent leave(QEvent::Leave);
    // Leaving the content clears the pointer time but not the viewport fraction.
    QApplication::sendEvent(n.content, &leave);
    EXPECT_FALSE(n.fx.store->viewport().pointerTime.has_value());
    // Ctrl + wheel no longer zooms around a pointer.
    const double zoom = n.fx.store->zoom();
    EXPECT_FALSE(n.fx.store->zoomWheel(120, false));
    EXPECT_EQ(n.fx.store->zoom(), zoom);
    // Leaving the viewport clears the fraction as well.
    QApplication::sendEvent(n.area.viewport(), &leave);
    EXPECT_FALSE(n.fx.store->viewport().pointerFraction.has_value());
}

TEST(Navigation, MultitrackPageScrollsToTheZoomFocus) {
    LanesFixture fx;
    fx.rows(2);
    fx.add(0, 0, 50);
    MultitrackTimeline page(*fx.store, fx.signals.get());
    page.resize(194 + 700, 500);
    page.show();
    pump();
    // The page publishes its base width to the store's viewport.
    EXPECT_DOUBLE_EQ(fx.store->viewport().baseWidth, page.baseWidth());
    fx.store->setZoom(4, 30.0, 0.25);
    pump();
    const double x = 30.0 / page.duration() * page.contentWidth();
    const double visible = page.timelineArea()->viewport()->width();
    // The focus time, 30 s, ends up a quarter of the visible width from the left edge, within 1
    // pixel.
    EXPECT_LE(std::abs(x - page.timelineArea()->horizontalScrollBar()->value() - 0.25 * visible), 1.0);
}

// ---- beat grid and amplitude scale ----

TEST(BeatGrid, LinesByDensity) {
    // In these checks a bar is 2 s and a beat 0.5 s. Over 60 s that gives 31 bar lines (0 … 60 s)
    // and 120 − 30 = 90 beat lines between them. Lines are x positions, so at 20 px/s the first
    // beat is at x 10.
    const BeatGrid grid{120.0, 4};
    const auto wide = BeatGridOverlay::lines(grid, 60.0, 1200.0, 0, 1200);
    EXPECT_EQ(wide.bars.size(), 31u);  // 0 s … 60 s
    EXPECT_EQ(wide.beats.size(), 90u);
    EXPECT_EQ(wide.bars.front(), 0.0);
    EXPECT_DOUBLE_EQ(wide.beats.front(), 10.0);
    // At 5 px/s beats would be 2.5 px apart and are dropped; bars 10 px apart stay.
    const auto medium = BeatGridOverlay::lines(grid, 60.0, 300.0, 0, 300);
    EXPECT_EQ(medium.bars.size(), 31u);
    EXPECT_TRUE(medium.beats.empty());
    // At 100 pixels, bars 3.3 px apart are dropped too.
    const auto narrow = BeatGridOverlay::lines(grid, 60.0, 100.0, 0, 100);
    EXPECT_TRUE(narrow.bars.empty() && narrow.beats.empty());
    const auto empty = BeatGridOverlay::lines(grid, 0.0, 1200.0, 0, 1200);
    EXPECT_TRUE(empty.bars.empty() && empty.beats.empty());
    // Only the exposed part: 10 beats around x 600…700.
    const auto part = BeatGridOverlay::lines(grid, 60.0, 1200.0, 600, 700);
    EXPECT_LE(part.bars.size() + part.beats.size(), 14u);
}

// Keeps each mark text once, in order of first appearance.
std::vector<QString> levels(double zoom, double row) {
    std::vector<QString> out;
    for (const auto& m : AmplitudeScale::marks(zoom, row))
        if (std::find(out.begin(), out.end(), m.text) == out.end()) out.push_back(m.text);
    return out;
}

TEST(AmplitudeScale, MarksFollowZoomAndRow) {
    // The scale labels use the Unicode minus sign, U+2212.
    const QString minus(QChar(0x2212));
    EXPECT_EQ(levels(1, 134), (std::vector<QString>{"0", minus + "6"}));
    EXPECT_EQ(levels(2, 134).back(), minus + "9");
    EXPECT_EQ(levels(16, 134).back(), minus + "30");
    // A taller row fits more levels at the same zoom.
    EXPECT_EQ(levels(1, 300), (std::vector<QString>{"0", minus + "3", minus + "9"}));
    // Two levels at zoom 1, each drawn four times, make 8 marks.
    EXPECT_EQ(AmplitudeScale::marks(1, 134).size(), 8u);  // each mark four times
}

TEST(AmplitudeScale, ZoomControlsStopAtTheEnds) {
    LanesFixture fx;
    AmplitudeZoomControls controls(*fx.store);
    AmplitudeScale scale(*fx.store);
    EXPECT_EQ(controls.label()->text(), q("A ×1"));
    EXPECT_FALSE(controls.zoomOutButton()->isEnabled());
    // Zoom steps by a factor of 2 and stops at 16: six clicks from 1 end at 16, and two zoom-outs
    // give 4.
    for (int i = 0; i < 6; ++i) controls.zoomInButton()->click();
    EXPECT_EQ(fx.store->amplitudeZoom(), 16.0);
    EXPECT_EQ(controls.label()->text(), q("A ×16"));
    EXPECT_FALSE(controls.zoomInButton()->isEnabled());
    EXPECT_TRUE(controls.zoomOutButton()->isEnabled());
    controls.zoomOutButton()->click();
    controls.zoomOutButton()->click();
    EXPECT_EQ(scale.accessibleName(), q("Шкала амплитуды, увеличение ×4"));
}

// ---- tempo ----

TEST(TempoControl, TextsAndParsing) {
    // Whole tempos show no decimals; others show one.
    EXPECT_EQ(tempoText(120), "120 BPM");
    EXPECT_EQ(tempoText(97.5), "97.5 BPM");
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    // The field text uses the locale's decimal comma.
    EXPECT_EQ(tempoFieldText(97.5, ru), "97,5");
    EXPECT_EQ(tempoFieldText(120, ru), "120");
    EXPECT_EQ(parseTempo("97,5", ru), 97.5);
    // Both the comma and the dot are accepted. 500 is parsed as it stands; the limit applies when
    // the tempo is applied.
    EXPECT_EQ(parseTempo("97.5", ru), 97.5);
    EXPECT_EQ(parseTempo("500", ru), 500.0);
    for (const char* bad : {"nan", "inf", "-inf", "", "abc"}) EXPECT_FALSE(parseTempo(q(bad), ru).has_value()) << bad;
    // Under the C locale the comma is not read as a group separator, so "1,5" is refused rather
    // than taken as 15.
    EXPECT_FALSE(parseTempo("1,5", QLocale::c()).has_value());  // never 15
}

TEST(TempoControl, PopoverAppliesOnceAndDismissalChangesNothing) {
    LanesFixture fx;
    TempoControl control(*fx.store, fx.signals.get());
    control.show();
    EXPECT_EQ(control.tempoLabel(), "120 BPM");
    EXPECT_EQ(control.meterLabel(), "4/4");

    control.openPopover();
    ASSERT_TRUE(control.popover());
    TempoPopover* pop = control.popover();
    EXPECT_EQ(pop->meterPicker()->count(), 16);
    EXPECT_EQ(pop->meterPicker()->itemText(15), "16/4");
    // Found from the top (the application lists it while it is open), named, its picker too.
    QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp), *shown = QAccessible::queryAccessibleInterface(pop);
    // While open, the popover must be among the application's accessible children.
    const int at = app->indexOfChild(shown);
    EXPECT_TRUE(at >= 0 && at < app->childCount() && app->child(at) == shown);
    EXPECT_EQ(shown->text(QAccessible::Name) + "|" + QAccessible::queryAccessibleInterface(pop->meterPicker())->text(QAccessible::Name), QString::fromStdString(L("Темп и размер") + "|" + L("Размер") + ": 4/4"));
    // The key is appended to the field's "120", giving "1207".
    QTest::keyClicks(pop->tempoField(), "7");  // 1207
    pop->meterPicker()->setCurrentIndex(2);
    // Closing without applying leaves the tempo and the undo stack unchanged.
    pop->close();
    pump();
    EXPECT_EQ(fx.store->session().tempo, 120.0);
    EXPECT_EQ(undoSteps(*fx.store), 0);

    control.openPopover();
    pop = control.popover();
    // Reopening shows the store's tempo, not the dismissed edit.
    EXPECT_EQ(pop->tempo(), 120.0);
    // "Применить" is the prominent default, filled with the accent's hue (the style lightens it).
    const QColor face = pop->applyButton()->grab().toImage().pixelColor(4, pop->applyButton()->height() / 2);
    EXPECT_NEAR(face.hueF(), Palette::accent().hueF(), 0.03) << face.name().toStdString();
    EXPECT_GT(face.saturationF(), 0.3) << face.name().toStdString();
    // Applying the unchanged tempo records no step.
    pop->applyButton()->click();  // unchanged
    EXPECT_EQ(undoSteps(*fx.store), 0);
    pump();

    control.openPopover();
    pop = control.popover();
    pop->tempoField()->setText("500");
    pop->applyButton()->click();
    // 500 is clamped to 300 on apply, in one undo step.
    EXPECT_EQ(fx.store->session().tempo, 300.0);
    EXPECT_EQ(undoSteps(*fx.store), 1);
    pump();

    Session s = fx.store->session();
    s.tempo = 97.5;
    s.beatsPerBar = 3;
    // A session changed elsewhere updates both labels.
    fx.store->setSession(s);
    EXPECT_EQ(control.tempoLabel(), "97.5 BPM");
    EXPECT_EQ(control.meterLabel(), "3/4");
}

TEST(TempoControl, StepperClampsAndLockDisables) {
    LanesFixture fx;
    TempoControl control(*fx.store, fx.signals.get());
    control.show();
    control.openPopover();
    TempoPopover* pop = control.popover();
    pop->tempoField()->setText("500");
    QTest::keyClicks(pop->tempoField(), "");  // no edit
    // `setText` does not emit `textEdited`, so the edit signal is emitted by hand to make the
    // popover take up the typed value.
    emit pop->tempoField()->textEdited(pop->tempoField()->text());
    // Stepping up from 500 stays at the 300 ceiling.
    pop->stepUp()->click();
    EXPECT_EQ(pop->tempo(), 300.0);
    pop->tempoField()->setText("20");
    emit pop->tempoField()->textEdited("20");
    // Stepping down from 20 stays at 20, the lower limit.
    pop->stepDown()->click();
    EXPECT_EQ(pop->tempo(), 20.0);
    pop->close();
    pump();
    fx.store->setBusy(true);
    EXPECT_FALSE(control.isEnabled());
    // The click on the disabled control must not turn the metronome on.
    control.metronomeButton()->click();
    EXPECT_FALSE(fx.store->metronome());
    fx.store->setBusy(false);
    control.metronomeButton()->click();
    EXPECT_TRUE(fx.store->metronome() && control.metronomeButton()->isChecked());
    EXPECT_TRUE(control.metronomeButton()->active());
}

// ---- spectral toolbar ----

TEST(SpectralToolbar, BrushSizeShowsOnlyForTheBrush) {
    LanesFixture fx;
    SpectralToolbar bar(*fx.store);
    bar.show();
    // The first tool is selected and the brush size is hidden.
    EXPECT_TRUE(bar.toolButton(0)->active());
    EXPECT_FALSE(bar.brushSlider()->isVisible());
    bar.toolButton(1)->click();
    EXPECT_EQ(fx.store->spectralTool(), SpectralTool::brush);
    EXPECT_TRUE(bar.brushSlider()->isVisible());
    EXPECT_EQ(bar.brushLabel()->text(), "24 px");
    fx.store->setSpectralBrushSize(24.9);
    // 24.9 shows as "24 px": truncated, not rounded.
    EXPECT_EQ(bar.brushLabel()->text(), "24 px");
    bar.brushSlider()->setValue(80);
    EXPECT_EQ(fx.store->spectralBrushSize(), 80.0);
    EXPECT_EQ(bar.brushLabel()->text(), "80 px");
    // The slider's minimum is 4, so asking for 1 writes 4.
    bar.brushSlider()->setValue(1);  // the slider stops at 4
    EXPECT_EQ(fx.store->spectralBrushSize(), 4.0);
    // Switching away from the brush hides the size but keeps the stored value.
    bar.toolButton(2)->click();
    EXPECT_FALSE(bar.brushSlider()->isVisible());
    EXPECT_EQ(fx.store->spectralBrushSize(), 4.0);
    EXPECT_TRUE(bar.toolButton(0)->toolTip().contains("Alt") == false);
    EXPECT_TRUE(bar.toolButton(1)->toolTip().contains("Alt"));
}

TEST(SpectralToolbar, RangeLabelFollowsTheDragAndTheStoreHearsOnce) {
    LanesFixture fx;
    SpectralToolbar bar(*fx.store);
    bar.show();
    int writes = 0;
    // Counts store notifications, to check that a thumb drag writes only once.
    QObject::connect(fx.store.get(), &StudioStore::spectralDisplayChanged, [&] { ++writes; });
    bar.toggleDisplay();
    ASSERT_TRUE(bar.popover());
    QSlider* slider = bar.popover()->rangeSlider();
    EXPECT_EQ(bar.popover()->rangeLabel()->text(), q("66 дБ"));
    slider->setSliderDown(true);
    // While the thumb is held, only the label follows (slider value 45 reads 90 dB); the store is
    // not written.
    for (int v = 34; v <= 45; ++v) slider->setValue(v);
    EXPECT_EQ(bar.popover()->rangeLabel()->text(), q("90 дБ"));
    EXPECT_EQ(writes, 0);
    slider->setSliderDown(false);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(fx.store->spectralDisplay().dynamicRange, 90.0);
    // A key step without holding the thumb writes at once.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(fx.store->spectralDisplay().dynamicRange, 92.0);
    // The scale picker writes at once; the reset restores log and 66.
    bar.popover()->scalePicker()->activated(1);
    EXPECT_EQ(fx.store->spectralDisplay().scale, SpectralScale::linear);
    bar.popover()->resetButton()->click();
    EXPECT_EQ(fx.store->spectralDisplay(), (SpectralDisplay{SpectralScale::log, 66.0}));
    EXPECT_EQ(bar.popover()->rangeLabel()->text(), q("66 дБ"));
    bar.popover()->close();
    pump();
    // Changed elsewhere: the next opening shows the store's value.
    fx.store->setSpectralDisplay(SpectralDisplay{SpectralScale::log, 100.0});
    bar.toggleDisplay();
    ASSERT_TRUE(bar.popover());
    EXPECT_EQ(bar.range(), 100.0);
    EXPECT_EQ(bar.popover()->rangeLabel()->text(), q("100 дБ"));
}

TEST(SpectralToolbar, DisplayPopoverOpensAboveItsButtonOrBelowItNearTheTopNeverOverIt) {
    LanesFixture fx;
    SpectralToolbar bar(*fx.store);
    bar.show();
    const QRect area = bar.screen()->availableGeometry();
    // The window's top at the screen's top (maximised, or any window on Wayland), a little below
    // it, and far below it.
    for (const int offset : {0, 40, area.height() / 2 + 100}) {
        SCOPED_TRACE(offset);
        // Places the bar near the screen's right edge, `offset` below the available top.
        bar.move(area.right() - bar.width() - 10, area.top() + offset);
        pump();
        bar.toggleDisplay();
        ASSERT_TRUE(bar.popover());
        const QRect button(bar.displayButton()->mapToGlobal(QPoint(0, 0)), bar.displayButton()->size());
        const QRect popover = bar.popover()->frameGeometry();
        ASSERT_GT(popover.height(), 100);
        EXPECT_FALSE(popover.intersects(button));
        // On the screen (the test platform shifts a popup by its 2-pixel frame).
        EXPECT_TRUE(area.adjusted(-2, -2, 2, 2).contains(popover)) << popover.x() << "," << popover.y();
        // Room above means the space over the button exceeds the popover's height plus a 4-pixel
        // margin.
        const bool roomAbove = button.top() - area.top() > popover.height() + 4;
        EXPECT_EQ(roomAbove, offset > 40);
        if (roomAbove)
            EXPECT_LT(popover.bottom(), button.top());
        else
            EXPECT_GT(popover.top(), button.bottom());
        bar.popover()->close();
        pump();
    }
}

// ---- spectral repair ----

struct RepairFixture {
    // One row with two clips, A (at 0) and B (at 6), so a mask can belong to the selected clip or
    // to another one.
    LanesFixture fx;
    Uuid a, b;
    std::unique_ptr<SpectralRepairPanel> panel;
    RepairFixture() {
        fx.rows(1);
        a = fx.add(0, 0, 5, "A");
        b = fx.add(0, 6, 5, "B");
        fx.store->setSpectralView(true);
        panel = std::make_unique<SpectralRepairPanel>(*fx.store);
        panel->show();
    }
    void paintMaskOn(const Uuid& clip) {
        SpectralMask mask;
        // A single rectangular mask region; the mask is then tied to the clip given.
        mask.regions.push_back({SpectralMask::Shape::rectangle({1, 2}, {100, 1000}), false});
        fx.store->setSpectralMask(mask);
        fx.store->setSpectralMaskTrackID(clip);
    }
};

TEST(SpectralRepairPanel, ButtonsFollowTheSelection) {
    RepairFixture r;
    r.fx.store->setSelectedID(r.a);
    // A selected clip alone, with no time range or mask, leaves the repair buttons disabled.
    EXPECT_FALSE(r.panel->repairButtons()->isEnabled());
    EXPECT_FALSE(r.panel->clearMaskButton()->isVisible());
    EXPECT_EQ(r.panel->hint()->text(), SpectralRepairPanel::hintText(*r.fx.store));
    r.fx.store->setSpectralTool(SpectralTool::brush);
    EXPECT_TRUE(r.panel->hint()->text().contains(q("Alt или Shift + кисть")));
    r.fx.store->setSelection(TimeRange{1, 2});
    EXPECT_FALSE(r.panel->repairButtons()->isEnabled());  // time only
    // A mask on clip B does not count for the selected clip A.
    r.paintMaskOn(r.b);                                   // another clip's mask
    EXPECT_FALSE(r.panel->clearMaskButton()->isVisible());
    EXPECT_FALSE(r.panel->repairButtons()->isEnabled());
    r.paintMaskOn(r.a);
    EXPECT_TRUE(r.panel->clearMaskButton()->isVisible());
    EXPECT_TRUE(r.panel->repairButtons()->isEnabled());
    EXPECT_TRUE(r.panel->hint()->text().startsWith(q("«Восстановить»")));
    // Clearing the mask deactivates it and hides the button again.
    r.panel->clearMaskButton()->click();
    EXPECT_FALSE(r.fx.store->spectralMaskActive());
    EXPECT_FALSE(r.panel->clearMaskButton()->isVisible());
}

TEST(SpectralRepairPanel, AttenuationCommitsWholeDecibelsInRange) {
    RepairFixture r;
    EXPECT_EQ(r.panel->slider()->displayLabel()->text(), q("40 дБ"));
    EXPECT_EQ(r.panel->attenuateButton()->text(), q("Ослабить на 40 дБ"));
    QSlider* s = r.panel->slider()->slider();
    auto commit = [&](double value) {
        s->setSliderDown(true);
        // Maps a dB value to a slider position over 3 … 60 dB (a 57 dB span) in `kSteps` steps.
        // 12.6 lands near 9.6/57 of the track.
        s->setValue(int(std::lround((value - 3.0) / 57.0 * ValueSlider::kSteps)));
        s->setSliderDown(false);
    };
    commit(12.6);
    // The committed value is rounded to whole decibels, so 12.6 becomes 13.
    EXPECT_EQ(r.fx.store->spectralAttenuation(), 13.0);
    EXPECT_EQ(r.panel->attenuateButton()->text(), q("Ослабить на 13 дБ"));
    // Values are clamped to 3 … 60 and halves round up: 70 gives 60, 1 gives 3, and 12.5 gives 13.
    EXPECT_EQ(SpectralRepairPanel::committedAttenuation(70), 60.0);
    EXPECT_EQ(SpectralRepairPanel::committedAttenuation(1), 3.0);
    EXPECT_EQ(SpectralRepairPanel::committedAttenuation(12.5), 13.0);
    commit(60);
    EXPECT_EQ(r.panel->attenuateButton()->text(), q("Ослабить на 60 дБ"));
}

}  // namespace
}  // namespace tessoral::test
