/*
 * Checks the mixer workspace over a test workspace store: one strip per lane plus a master strip,
 * faders and pan sliders whose gestures become single named undo steps, the strip buttons, the
 * accessible names and values, and the level meter. Each test builds a MixerWorkspace from the
 * fixture's store and TransportSignals. It drives the widgets directly through slider presses and
 * values, clicks, keys, wheel events and accessibility interfaces, then reads the session and the
 * undo names back from the store. The store is the shared state. Renames, moves and the busy flag
 * made through it must reach the existing strips without rebuilding them, and a commit refused
 * while busy must leave the fader showing the stored value.
 */
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "panels/Mixer.h"
#include "store/TransportSignals.h"
#include "panels/WorkspaceTestSupport.h"
#include "widgets/MeterView.h"
#include "widgets/ToolButton.h"
#include "widgets/ValueSlider.h"
#include "support/store/EventLoop.h"

namespace tessoral {
namespace {

using test::pump;
using test::qs;

// A whole fader gesture as the slider reports it: press, moves, release.
void drag(MixerFader* fader, double dB) {
    // The cast reaches QSlider's own setSliderDown and setValue, so the gesture takes the slider's
    // press, value-change and release path rather than any fader shortcut.
    QSlider* slider = static_cast<QSlider*>(fader->slider());
    // The press opens the gesture before the value moves, so the value change lands inside it and
    // the release commits it once as a single undo step.
    slider->setSliderDown(true);
    // The slider counts hundredths of a dB: -12.0 becomes -1200. Rounding instead of truncating
    // keeps products like -0.29 * 100, which fall just short of -29, on the intended step.
    slider->setValue(int(std::lround(dB * 100)));
    slider->setSliderDown(false);
}

// The members are built in declaration order. The store reference binds to the store owned by ws,
// and only then can transport be built from store.transport().
struct MixerTest : ::testing::Test {
    test::WorkspaceStore ws;
    StudioStore& store = *ws.store;
    TransportSignals transport{store.transport()};
};

// With no lanes the strip list is empty, but the master strip still exists, and its readout shows
// a sign even at zero.
TEST_F(MixerTest, WithoutRowsOnlyTheMasterStripShows) {
    MixerWorkspace mixer(store, &transport);
    EXPECT_TRUE(mixer.strips().empty());
    ASSERT_NE(mixer.masterStrip(), nullptr);
    EXPECT_EQ(mixer.masterFader()->readout()->text(), QStringLiteral("+0.0 dB"));
}

// Checks that a strip is kept across changes to its lane and updated in place, so identity is
// compared by pointer.
TEST_F(MixerTest, StripsFollowTheRowsInPlace) {
    const Uuid a = ws.addLane("Vocals");
    const Uuid b = ws.addLane("Drums");
    MixerWorkspace mixer(store, &transport);
    ASSERT_EQ(mixer.strips().size(), 2u);
    MixerStrip* first = mixer.strip(a);
    ws.store->changeLane(Uuid(a), "rename", [](Lane& l) { l.name = "Lead"; });
    EXPECT_EQ(mixer.strip(a), first);  // the same strip, updated
    EXPECT_EQ(first->nameButton()->text(), QStringLiteral("Lead"));
    Session s = store.session();
    // The lane order is changed on a copy of the session and written back whole. The strips must
    // be reordered, not rebuilt, so the old pointer ends up last.
    s.moveLane(b, 0);
    store.setSession(std::move(s));
    EXPECT_EQ(mixer.strips().front(), mixer.strip(b));
    EXPECT_EQ(mixer.strips().back(), first);
}

// A press and release with no change adds nothing. Each real gesture, key burst or wheel burst
// adds exactly one step, and undo moves the fader back.
TEST_F(MixerTest, AFaderGestureIsOneUndoStepAndUndoMovesItBack) {
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    MixerFader* fader = mixer.strip(lane)->fader();
    const auto before = store.undoNames().size();
    drag(fader, 0.0);  // a press and release where the handle is: nothing changed, no step
    EXPECT_EQ(store.undoNames().size(), before);
    drag(fader, -12.0);
    ASSERT_EQ(store.undoNames().size(), before + 1);
    // A lane gain change is recorded under this undo name.
    EXPECT_EQ(store.undoNames().back(), "Громкость дорожки");
    EXPECT_DOUBLE_EQ(store.session().lanes[0].gainDB, -12.0);
    EXPECT_EQ(fader->readout()->text(), QStringLiteral("-12.0 dB"));
    store.undo();
    // After undo the fader's draft follows the stored value back to 0 dB, so the fader listens to
    // the store and not only to its own gestures.
    EXPECT_DOUBLE_EQ(fader->draft(), 0.0);
    EXPECT_EQ(fader->readout()->text(), QStringLiteral("+0.0 dB"));
    // Two Down presses move 0.1 dB each, 0.0 to -0.2. endKeyBurst closes the open burst so both
    // presses commit as one step.
    for (int i = 0; i < 2; ++i) QTest::keyClick(fader->slider(), Qt::Key_Down);  // one more, by keys
    fader->slider()->endKeyBurst();
    EXPECT_DOUBLE_EQ(store.session().lanes[0].gainDB, -0.2);
    QTest::keyClick(fader->slider(), Qt::Key_PageUp);  // a page is 1 dB
    // endOpenBursts closes every open key burst at once. The page adds 1 dB: -0.2 + 1 = 0.8.
    ValueSliderTrack::endOpenBursts();
    EXPECT_DOUBLE_EQ(store.session().lanes[0].gainDB, 0.8);
    // Two turns of the wheel once the fader has the focus: one step, three tenths a turn, as shown.
    mixer.show(), mixer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mixer));
    // An angle delta of 120 is one standard wheel notch.
    QWheelEvent turn(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(fader->slider(), &turn);  // passing over it: the view around scrolls
    fader->slider()->setFocus(Qt::TabFocusReason);
    // Each notch moves 0.3 dB: 0.8 + 0.3 + 0.3 = 1.4. Both turns count as one burst, so the undo
    // count rises by one to before + 3.
    for (int i = 0; i < 2; ++i) QApplication::sendEvent(fader->slider(), &turn);
    // The wheel burst ends after an idle pause, so the commit is waited for rather than expected
    // at once.
    ASSERT_TRUE(test::eventually([&] { return store.undoNames().size() == before + 3; }));
    // A tolerance is used because the notch steps add up in floating point.
    EXPECT_NEAR(store.session().lanes[0].gainDB, 1.4, 1e-9);
    EXPECT_EQ(fader->readout()->text(), QStringLiteral("+1.4 dB"));
    // A turn while the thumb is held belongs to the drag: one step when it is let go.
    fader->slider()->setSliderDown(true);
    QApplication::sendEvent(fader->slider(), &turn);
    fader->slider()->setSliderDown(false);
    // The wheel idle timer is not running, so the turn made while held opened no burst of its own.
    EXPECT_FALSE(fader->slider()->burstIdle().isActive());
    // Only the release committed, giving one step for the drag and the turn together.
    EXPECT_EQ(store.undoNames().size(), before + 4);
}

// Unlike a drag back to the same value, the zero button records a step on every click, even when
// the gain is already 0.
TEST_F(MixerTest, ZeroButtonCommitsAtOnceEvenAtZero) {
    const Uuid lane = ws.addLane("Vocals");
    store.changeLane(Uuid(lane), "set", [](Lane& l) { l.gainDB = -6.0; });
    MixerWorkspace mixer(store, &transport);
    MixerFader* fader = mixer.strip(lane)->fader();
    EXPECT_EQ(fader->readout()->text(), QStringLiteral("-6.0 dB"));
    const auto before = store.undoNames().size();
    // The first click moves -6.0 to 0.0 at once, with no gesture to close.
    fader->zeroButton()->click();
    EXPECT_EQ(store.undoNames().size(), before + 1);
    EXPECT_DOUBLE_EQ(store.session().lanes[0].gainDB, 0.0);
    fader->zeroButton()->click();
    EXPECT_EQ(store.undoNames().size(), before + 2);
    EXPECT_EQ(store.undoNames().back(), "Громкость дорожки");
}

// 0.004 is right of centre but rounds to 0%, so it reads "R 0%" rather than the centre text.
// Negative pans read as left percentages.
TEST_F(MixerTest, PanTexts) {
    EXPECT_EQ(MixerStrip::panText(0.0), qs(L("Центр")));
    EXPECT_EQ(MixerStrip::panText(0.004), QStringLiteral("R 0%"));
    EXPECT_EQ(MixerStrip::panText(-1.0), QStringLiteral("L 100%"));
    EXPECT_EQ(MixerStrip::panText(-0.25), QStringLiteral("L 25%"));
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    // The pan is changed after the mixer exists, so the label must follow the store.
    store.changeLane(Uuid(lane), "pan", [](Lane& l) { l.pan = 0.004; });
    EXPECT_EQ(mixer.strip(lane)->panLabel()->text(), QStringLiteral("R 0%"));
}

TEST_F(MixerTest, EffectsButtonOpensTheEarliestClipsRack) {
    const Uuid lane = ws.addLane("Vocals");
    // The later clip is added first, so the button must choose by start time and not by insertion
    // order.
    ws.addClip("late", lane, 5.0);
    const Uuid early = ws.addClip("early", lane, 1.0);
    const Uuid empty = ws.addLane("Empty");
    // Hiding the inspector, picking tab 2 and clearing the selection means the click below has to
    // change all three.
    store.setShowInspector(false);
    store.setInspectorTab(2);
    store.setSelectedID(std::nullopt);
    MixerWorkspace mixer(store, &transport);
    QPushButton* fx = mixer.strip(lane)->effectsButton();
    // The button text counts the lane's clips with the plural form for 2.
    EXPECT_EQ(fx->text(), qs(L("FX · {0}", LP(2, "{0} клип|{0} клипа|{0} клипов"))));
    // A lane with no clips has nothing to open, so its button is disabled.
    EXPECT_FALSE(mixer.strip(empty)->effectsButton()->isEnabled());
    fx->click();
    EXPECT_EQ(store.selectedID(), std::optional<Uuid>(early));
    EXPECT_EQ(store.selectedLaneID(), std::optional<Uuid>(lane));
    EXPECT_TRUE(store.showInspector());
    EXPECT_EQ(store.inspectorTab(), 0);
}

// Mute and solo each record one step under their own name. The names are read from the end of the
// undo list.
TEST_F(MixerTest, MuteAndSoloAreOneStepEach) {
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    MixerStrip* strip = mixer.strip(lane);
    strip->muteButton()->click();
    EXPECT_TRUE(store.session().lanes[0].muted);
    EXPECT_TRUE(strip->muteButton()->active());
    strip->soloButton()->click();
    EXPECT_TRUE(store.session().lanes[0].solo);
    const auto& undo = store.undoNames();
    ASSERT_GE(undo.size(), 2u);
    EXPECT_EQ(undo[undo.size() - 2], "Выключение дорожки");
    EXPECT_EQ(undo.back(), "Соло");
}

// Two value changes inside one press make one step. The slider minimum stands for full left, -1.0.
TEST_F(MixerTest, APanGestureIsOneNamedStep) {
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    QSlider* pan = mixer.strip(lane)->panSlider()->slider();
    const auto before = store.undoNames().size();
    pan->setSliderDown(true);
    pan->setValue(pan->minimum() / 2);
    pan->setValue(pan->minimum());
    pan->setSliderDown(false);
    ASSERT_EQ(store.undoNames().size(), before + 1);
    EXPECT_EQ(store.undoNames().back(), "Панорама дорожки");
    EXPECT_DOUBLE_EQ(store.session().lanes[0].pan, -1.0);
}

TEST_F(MixerTest, AssistiveTechnologyTellsTheFadersApartAndReadsAndSetsWhatIsShown) {
    const Uuid lane = ws.addLane("Vocals");
    store.changeLane(Uuid(lane), "set", [](Lane& l) { l.gainDB = -6.0, l.pan = 0.25; });
    MixerWorkspace mixer(store, &transport);
    QAccessibleInterface* fader = QAccessible::queryAccessibleInterface(mixer.strip(lane)->fader()->slider());
    QAccessibleInterface* master = QAccessible::queryAccessibleInterface(mixer.masterFader()->slider());
    QAccessibleInterface* pan = QAccessible::queryAccessibleInterface(mixer.strip(lane)->panSlider()->slider());
    // Each fader's name is prefixed with its strip's name, and the master uses "MASTER", so
    // assistive technology can tell the strips apart.
    EXPECT_EQ(master->text(QAccessible::Name) + fader->text(QAccessible::Name) + pan->text(QAccessible::Name),
              qs(L("{0}: фейдер громкости", "MASTER") + L("{0}: фейдер громкости", "Vocals") + L("{0}: панорама", "Vocals")));
    // The strip's buttons too, after a rename; its toggles read their state.
    store.changeLane(Uuid(lane), "rename", [](Lane& l) { l.name = "Guest Sam", l.muted = l.solo = true; });
    MixerStrip* strip = mixer.strip(lane);
    // The object name is printed on failure so the failing button can be identified.
    for (QWidget* b : std::initializer_list<QWidget*>{strip->muteButton(), strip->soloButton(), strip->fader()->zeroButton(), strip->effectsButton()})
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).startsWith("Guest Sam: ")) << b->objectName().toStdString();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(strip->muteButton())->state().checked && strip->soloButton()->isChecked());
    // In dB for a fader (−60…+12); a pan shown as "R 25%" is 25.
    EXPECT_EQ(fader->text(QAccessible::Value), QStringLiteral("-6.0 dB"));
    // The fader range is -60 to +12 dB, and -60 + 12 = -48.
    EXPECT_EQ(fader->valueInterface()->minimumValue().toDouble() + fader->valueInterface()->maximumValue().toDouble(), -48.0);
    // The text reads "R 25%" and the numeric value is 25, so the two concatenate to "R 25%25".
    EXPECT_EQ(pan->text(QAccessible::Value) + pan->valueInterface()->currentValue().toString(), QStringLiteral("R 25%25"));
    // Each set value and each step is one undo step; locked, nothing moves.
    const auto before = store.undoNames().size();
    // -12.5, then up, up and down at 0.1 dB each, gives -12.4. This set and the three actions are
    // four steps; the pan set and the master set make six.
    fader->valueInterface()->setCurrentValue(-12.5);
    for (auto* action : {&QAccessibleActionInterface::increaseAction, &QAccessibleActionInterface::increaseAction,
                         &QAccessibleActionInterface::decreaseAction})
        fader->actionInterface()->doAction((*action)());
    pan->valueInterface()->setCurrentValue(-50.0);
    master->valueInterface()->setCurrentValue(-3.0);
    // A set to the value each reads is no step.
    for (QAccessibleInterface* a : {fader, pan, master}) a->valueInterface()->setCurrentValue(a->valueInterface()->currentValue());
    mixer.strip(lane)->setEnabled(false);  // as while locked
    fader->valueInterface()->setCurrentValue(0.0);
    EXPECT_EQ(store.undoNames().size(), before + 6);
    EXPECT_DOUBLE_EQ(fader->valueInterface()->currentValue().toDouble(), -12.4);
    EXPECT_TRUE(store.session().lanes[0].pan == -0.5 && store.session().masterDB == -3.0);
    // A set while an arrow's step is still open (held, or within the pause after it) counts too,
    // after that step, as a step of its own.
    mixer.strip(lane)->setEnabled(true);
    // With the key held, and again just after its release while its pause is still open, the
    // arrow's step is recorded first and the set follows as its own step: two per pass.
    for (const bool held : {true, false}) {
        const auto keyed = store.undoNames().size();
        QTest::keyPress(mixer.strip(lane)->fader()->slider(), Qt::Key_Up);
        if (!held) QTest::keyRelease(mixer.strip(lane)->fader()->slider(), Qt::Key_Up);
        fader->valueInterface()->setCurrentValue(held ? -20.0 : -30.0);
        if (held) QTest::keyRelease(mixer.strip(lane)->fader()->slider(), Qt::Key_Up);
        EXPECT_EQ(store.undoNames().size(), keyed + 2) << held;
        EXPECT_DOUBLE_EQ(store.session().lanes[0].gainDB, held ? -20.0 : -30.0) << held;
        // The accessible value text is the same readoutText the fader shows.
        EXPECT_EQ(fader->text(QAccessible::Value), MixerFader::readoutText(held ? -20.0 : -30.0));
    }
}

// Counts paint events per watched widget.
struct PaintCounter : QObject {
    std::map<QObject*, int> paints;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints[o];
        return false;
    }
};

// Level updates must repaint the meter and leave the strips and faders unpainted.
TEST_F(MixerTest, LevelsRepaintOnlyTheMeter) {
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    mixer.resize(900, 600);
    mixer.show();
    // Showing and pumping first lets the initial paints finish before the filters count anything.
    pump(5);
    PaintCounter counter;
    MixerStrip* strip = mixer.strip(lane);
    for (QObject* w : {static_cast<QObject*>(mixer.meter()), static_cast<QObject*>(strip),
                       static_cast<QObject*>(strip->fader()), static_cast<QObject*>(mixer.masterFader()),
                       static_cast<QObject*>(mixer.masterStrip())})
        w->installEventFilter(&counter);
    for (int i = 0; i < 30; ++i) {
        // The levels run from 0.1 up to 0.1 + 0.02 * 29 = 0.68.
        const float level = 0.1f + 0.02f * float(i);
        Q_EMIT transport.levelsChanged(level, level * 0.5f);
        // Processing events after each level lets any repaint it schedules happen and be counted.
        QApplication::processEvents();
    }
    EXPECT_GE(counter.paints[mixer.meter()], 1);
    EXPECT_EQ(counter.paints[strip], 0);
    EXPECT_EQ(counter.paints[strip->fader()], 0);
    EXPECT_EQ(counter.paints[mixer.masterFader()], 0);
    // The meter keeps the last left level sent, 0.68.
    EXPECT_FLOAT_EQ(mixer.meter()->left(), 0.1f + 0.02f * 29);
}

TEST_F(MixerTest, WhileLockedStripsAndMasterFaderRestButTheMeterFollows) {
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    store.setBusy(true);
    EXPECT_FALSE(mixer.strip(lane)->isEnabled());
    EXPECT_FALSE(mixer.masterFader()->isEnabled());
    // isEnabledTo is used because the zero button is disabled through its fader ancestor, not on
    // its own.
    EXPECT_FALSE(mixer.masterFader()->zeroButton()->isEnabledTo(&mixer));
    // The master strip itself stays enabled so the meter inside it keeps following the levels.
    EXPECT_TRUE(mixer.masterStrip()->isEnabled());
    EXPECT_TRUE(mixer.meter()->isEnabled());
    Q_EMIT transport.levelsChanged(0.5f, 0.25f);
    EXPECT_FLOAT_EQ(mixer.meter()->left(), 0.5f);

    // A refused commit: the fader shows the stored value again.
    const auto before = store.undoNames().size();
    // While busy the commit is refused: no step, masterDB stays 0, and the draft and readout go
    // back to the stored value.
    drag(mixer.masterFader(), -20.0);
    EXPECT_EQ(store.undoNames().size(), before);
    EXPECT_DOUBLE_EQ(store.session().masterDB, 0.0);
    EXPECT_DOUBLE_EQ(mixer.masterFader()->draft(), 0.0);
    EXPECT_EQ(mixer.masterFader()->readout()->text(), QStringLiteral("+0.0 dB"));

    store.setBusy(false);
    EXPECT_TRUE(mixer.masterFader()->isEnabled());
    drag(mixer.masterFader(), -20.0);
    EXPECT_DOUBLE_EQ(store.session().masterDB, -20.0);
    // The master gain is recorded under its own undo name, separate from a lane's gain.
    EXPECT_EQ(store.undoNames().back(), "Громкость микса");
}

TEST_F(MixerTest, AFaderDisabledInTheMiddleOfADragEndsTheGestureOnce) {
    const Uuid lane = ws.addLane("Vocals");
    MixerWorkspace mixer(store, &transport);
    MixerFader* fader = mixer.strip(lane)->fader();
    QSlider* slider = static_cast<QSlider*>(fader->slider());
    slider->setSliderDown(true);
    // -300 hundredths is -3.0 dB, held as the draft inside the open gesture.
    slider->setValue(-300);
    const auto before = store.undoNames().size();
    store.setBusy(true);  // the strip is disabled: the release never comes
    // The release arrives while the strip is disabled. The gesture still ends here, and its commit
    // is refused.
    slider->setSliderDown(false);
    store.setBusy(false);
    EXPECT_EQ(store.undoNames().size(), before);  // refused while locked, and only once
    EXPECT_DOUBLE_EQ(fader->draft(), 0.0);
}

}  // namespace
}  // namespace tessoral
