/*
 * Drives the studio's store through a scripted sequence over the demo project and saves window
 * grabs of the browser's history and markers tabs, the mixer, the favourites manager and two batch
 * reports. Each step changes store or widget state and pumps events before grabbing, so the image
 * shows the updated widgets. Every save result is ANDed into one flag: a failed write makes the
 * run return false but does not stop the later shots. Sheet shots draw the topmost sheet over the
 * grabbed window.
 */
#include "tools/screenshots/WorkspacePanelShots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "app/shell/MainWindow.h"
#include "app/shell/SheetHost.h"
#include "tools/screenshots/ShotSupport.h"
#include "app/shell/Studio.h"
#include "app/shell/StudioView.h"
#include "model/EffectPreset.h"
#include "model/Localization.h"
#include "panels/BatchSheet.h"
#include "panels/WorkspaceBrowser.h"
#include "store/StudioStore.h"
#include "store/TransportSignals.h"
#include "widgets/Palette.h"

namespace tessoral {

namespace {

using tessoral::shots::pump;
using tessoral::shots::save;

// The open sheet drawn over the dimmed window, near the top.
bool sheetShot(MainWindow& window, const QString& folder, const QString& name, const QString& lang) {
    QDialog* sheet = window.studio()->sheets()->topSheet();
    // With no open sheet the shot counts as failed, so the caller's flag turns false.
    if (!sheet) return false;
    // The size is fitted and events pumped before the grab, so the image has the sheet's final
    // layout.
    sheet->adjustSize();
    pump();
    const QImage top = sheet->grab().toImage();
    return save(shots::sheetOver(window.grab().toImage(), top), folder, name, lang);
}

}  // namespace

bool renderWorkspacePanelShots(Studio& studio, const std::function<void()>& settle, const QString& folder,
                               const QString& lang) {
    StudioStore& s = studio.store();
    MainWindow& window = studio.window();
    bool ok = true;
    shots::withDemo(s, settle);
    s.setShowBrowser(true);
    s.setEditorMode(EditorMode::multitrack);

    // Markers over the multitrack page (two close together, a range, a long name) and four steps
    // of history, the last one undone.
    const Uuid lane = s.session().lanes.front().id;
    // These two calls, the marker session and the master change make up the four history steps.
    s.setLaneGain(lane, -4.5);
    s.setLanePan(lane, -0.35);
    {
        Session session = s.session();
        auto marker = [&](const std::string& name, double start, std::optional<double> end = std::nullopt) {
            SessionMarker m;
            m.name = name;
            m.start = start;
            m.end = end;
            session.markers.push_back(m);
        };
        marker("Intro", 0.5);
        marker("Куплет", 3.0, 6.0);
        marker("Припев", 3.4);
        marker("A very long marker name that is cut to one line", 8.0);
        s.setSession(session);
    }
    s.setMaster(-2.0);
    // Reverts the master change, which stays in the history as the undone step.
    s.undo();
    settle();
    pump();
    auto* browser = window.findChild<WorkspaceBrowser*>();
    // Without a browser the tab is not switched, but the shots are still saved.
    if (browser) browser->setTab(2);
    pump();
    ok &= save(window.grab().toImage(), folder, QStringLiteral("browser-history"), lang);
    if (browser) browser->setTab(1);
    pump();
    ok &= save(window.grab().toImage(), folder, QStringLiteral("browser-markers-ruler"), lang);
    // Returned to the first tab so the following shots do not show the markers tab.
    if (browser) browser->setTab(0);

    // The mixer, the first row selected and muted, the meters showing a level.
    s.changeLane(lane, L("Выключение дорожки"), [](Lane& l) { l.muted = true; });
    s.selectLane(lane, true);
    s.setEditorMode(EditorMode::mixer);
    pump();
    // The levels are emitted on the transport signal directly, so the meters show a level without
    // playback. They are reset to zero after the grab so later shots show no level.
    Q_EMIT studio.transport().levelsChanged(0.5f, 0.35f);
    pump();
    ok &= save(window.grab().toImage(), folder, QStringLiteral("mixer"), lang);
    Q_EMIT studio.transport().levelsChanged(0.0f, 0.0f);
    s.setEditorMode(EditorMode::multitrack);

    // The favourites manager with three chains.
    {
        Session session = s.session();
        // Like the lane above, this needs the demo session to hold at least one track.
        Track& clip = session.tracks.front();
        EffectSlot voice(EffectPreset::voice);
        voice.params = {{"presence", 3.5}};
        clip.rack = {voice, EffectSlot(EffectPreset::compressor), EffectSlot(EffectPreset::telephone)};
        s.setSession(session);
        s.setSelectedID(session.tracks.front().id);
    }
    // All three names are saved while the same three-effect rack is selected.
    for (const auto* name : {"Радио", "Голос", "Телефон"}) s.saveFavorite(name);
    s.setEffectsSheet(EffectsSheet::manageFavorites);
    pump();
    ok &= sheetShot(window, folder, QStringLiteral("favorites-manager"), lang);

    // The batch sheet after a run with one failure.
    s.setEffectsSheet(EffectsSheet::batch);
    pump();
    // Without the sheet both batch shots are skipped and the flag is left unchanged.
    if (auto* sheet = window.findChild<BatchProcessSheet*>()) {
        auto& b = *sheet->controller();
        const std::filesystem::path in = "/home/user/Recordings";
        b.inputs = {in / "interview-1.wav", in / "interview-2.wav", in / "interview-3.flac", in / "notes.txt"};
        b.folder = in / "Processed";
        BatchReport report;
        // i from 0 to 2 gives interview-1.wav to interview-3.wav in the output folder, so the flac
        // input is written as a wav.
        for (int i = 0; i < 3; ++i) report.written.push_back(*b.folder / ("interview-" + std::to_string(i + 1) + ".wav"));
        report.failures.push_back({"notes.txt", L("Аудиофайл не содержит звука.")});
        b.report = report;
        // The callback may be empty and is called only when set, so the sheet reads the new
        // report.
        if (b.changed) b.changed();
        pump();
        ok &= sheetShot(window, folder, QStringLiteral("batch-report"), lang);
        // Stopped after fourteen inputs, with more failures: every line whole.
        report.cancelled = true;
        // Numbers below ten get a leading zero: 1 gives "01_plain.mp3" and 14 gives
        // "14_plain.mp3".
        for (int i = 1; i <= 14; ++i) report.done.push_back((i < 10 ? "0" : "") + std::to_string(i) + "_plain.mp3");
        report.failures.push_back({"broken-header.wav", L("Аудиофайл не содержит звука.")});
        report.failures.push_back({"a-rather-long-file-name-of-an-interview-recorded-on-the-phone.m4a",
                                   L("Аудиофайл не содержит звука.")});
        b.report = report;
        if (b.changed) b.changed();
        pump();
        ok &= sheetShot(window, folder, QStringLiteral("batch-report-stopped"), lang);
    }
    // Closes the sheet so the studio is left with no sheet open.
    s.setEffectsSheet(std::nullopt);
    pump();
    return ok;
}

}  // namespace tessoral
