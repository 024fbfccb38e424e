/*
 * Mirrors the store's sheet state as modal dialogs. Any store signal that concerns a sheet runs
 * sync, which asks wanted what item each sheet should show, closes dialogs that no longer match
 * and opens the missing ones. Each Sheet value indexes one slot of open_, which holds its dialog,
 * the item the dialog was built for and an order stamp from counter_. topSheet uses that stamp to
 * stack a new dialog over the newest one. When the user dismisses a dialog, its finished handler
 * clears the store state through reset.
 */
#include "app/shell/SheetHost.h"

#include <QDialog>
#include <QVBoxLayout>

#include "app/shell/ViewFactory.h"
#include "store/StudioStore.h"

namespace tessoral {

// None of the six signals says which sheet changed, so each one runs a full sync that rechecks
// every sheet.
SheetHost::SheetHost(ViewContext context, QWidget* window, QObject* parent)
    : QObject(parent), ctx_(context), window_(window) {
    StudioStore* store = ctx_.store;
    for (auto signal : {&StudioStore::showExportChanged, &StudioStore::showTimePitchChanged,
                        &StudioStore::showAutoDuckChanged, &StudioStore::effectsSheetChanged,
                        &StudioStore::showMatchLoudnessChanged, &StudioStore::diagnosticsChanged})
        connect(store, signal, this, &SheetHost::sync);
}

SheetHost::~SheetHost() {
    // Each open dialog is cut off from every connection to this host before it is deleted, so none
    // of the host's lambdas runs while the host is torn down.
    for (auto& o : open_)
        if (o.dialog) {
            o.dialog->disconnect(this);
            delete o.dialog;
        }
}

// Returns the item a sheet should show, or nullopt when it should be closed. Flag-only sheets
// report item 0. Processing reports the diagnostics sheet value as an int, so switching from one
// diagnostics sheet to another changes the item and makes sync rebuild the dialog.
std::optional<int> SheetHost::wanted(Sheet sheet) const {
    const StudioStore& s = *ctx_.store;
    switch (sheet) {
        case Sheet::exportMix: return s.showExport() ? std::optional<int>(0) : std::nullopt;
        case Sheet::timePitch: return s.showTimePitch() ? std::optional<int>(0) : std::nullopt;
        case Sheet::autoDuck: return s.showAutoDuck() ? std::optional<int>(0) : std::nullopt;
        case Sheet::effects:
            // One dialog for every case: its content follows the case itself.
            return s.effectsSheet() ? std::optional<int>(0) : std::nullopt;
        case Sheet::matchLoudness: return s.showMatchLoudness() ? std::optional<int>(0) : std::nullopt;
        case Sheet::processing:
            return s.diagnostics().sheet ? std::optional<int>(static_cast<int>(*s.diagnostics().sheet)) : std::nullopt;
    }
    // Reached only for a value outside the enumeration.
    return std::nullopt;
}

// Undoes whatever made wanted return a value. For processing, the diagnostics state is copied,
// only its sheet field is emptied and the copy is written back, so the rest of the diagnostics
// stays.
void SheetHost::reset(Sheet sheet) {
    StudioStore& s = *ctx_.store;
    switch (sheet) {
        case Sheet::exportMix: s.setShowExport(false); break;
        case Sheet::timePitch: s.setShowTimePitch(false); break;
        case Sheet::autoDuck: s.setShowAutoDuck(false); break;
        case Sheet::effects: s.setEffectsSheet(std::nullopt); break;
        case Sheet::matchLoudness: s.setShowMatchLoudness(false); break;
        case Sheet::processing: {
            DiagnosticsState d = s.diagnostics();
            d.sheet = std::nullopt;
            s.setDiagnostics(std::move(d));
            break;
        }
    }
}

// The enum value is the slot index. The result is nullptr while that sheet is closed.
QDialog* SheetHost::dialog(Sheet sheet) const { return open_[static_cast<size_t>(sheet)].dialog; }

// Finds the open dialog with the largest order stamp, which is the one opened last. With no dialog
// open the result stays nullptr.
QDialog* SheetHost::topSheet() const {
    QDialog* top = nullptr;
    long long order = -1;
    for (const auto& o : open_)
        if (o.dialog && o.order > order) {
            top = o.dialog;
            order = o.order;
        }
    return top;
}

void SheetHost::sync() {
    // Re-entry guard: a sync started while one is running returns at once instead of walking open_
    // while it is being changed.
    if (syncing_) return;
    syncing_ = true;
    bool changed = false;
    for (int i = 0; i < kSheetCount; ++i) {
        const auto sheet = static_cast<Sheet>(i);
        const auto want = wanted(sheet);
        Open& o = open_[static_cast<size_t>(i)];
        // A sheet that is no longer wanted, or that now wants a different item, is closed first.
        // For example, processing open on item 2 while diagnostics now names 3 is closed here, and
        // the next check reopens it on 3.
        if (o.dialog && (!want || *want != o.item)) {
            close(sheet);
            changed = true;
        }
        if (want && !o.dialog) {
            open(sheet, *want);
            changed = true;
        }
    }
    syncing_ = false;
    // One sheetsChanged per pass, sent after the guard is cleared, however many sheets changed.
    if (changed) Q_EMIT sheetsChanged();
}

void SheetHost::open(Sheet sheet, int item) {
    // The new dialog is parented to the newest open sheet, or to the window when none is open, so
    // a second sheet sits over the first.
    QWidget* parent = topSheet();
    if (!parent) parent = window_;
    auto* dialog = new QDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    // The host deletes dialogs itself with deleteLater, either in the finished handler or in
    // close.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = nullptr;
    switch (sheet) {
        case Sheet::exportMix: content = ViewFactory::exportSheet(ctx_, dialog); break;
        case Sheet::timePitch: content = ViewFactory::timePitchSheet(ctx_, dialog); break;
        case Sheet::autoDuck: content = ViewFactory::autoDuckSheet(ctx_, dialog); break;
        case Sheet::effects: content = ViewFactory::effectsSheet(ctx_, item, dialog); break;
        case Sheet::matchLoudness: content = ViewFactory::matchLoudnessSheet(ctx_, dialog); break;
        case Sheet::processing: content = ViewFactory::processingSheet(ctx_, item, dialog); break;
    }
    layout->addWidget(content);
    // Named by the sheet's own title (a reader announces it as the sheet opens), which a sheet
    // that changes its content changes with it.
    const auto title = [dialog, content] {
        dialog->setWindowTitle(content->windowTitle().isEmpty() ? QStringLiteral("Tessoral") : content->windowTitle());
    };
    title();
    connect(content, &QWidget::windowTitleChanged, dialog, title);
    // The dialog's object name comes from the content's: content named X gives a dialog named
    // XDialog.
    dialog->setObjectName(content->objectName() + QStringLiteral("Dialog"));
    // The dialog takes the content's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Open& o = open_[static_cast<size_t>(sheet)];
    o.dialog = dialog;
    o.item = item;
    // Pre-increment gives each new dialog a larger stamp than any opened before it, which is what
    // topSheet compares.
    o.order = ++counter_;
    // Escape, the window manager's close or the sheet's own cancel: the flag goes back.
    connect(dialog, &QDialog::finished, this, [this, sheet, dialog] {
        Open& current = open_[static_cast<size_t>(sheet)];
        // After sync has replaced this dialog, the slot holds a newer one, and finishing the stale
        // dialog must leave the slot alone.
        if (current.dialog != dialog) return;
        current.dialog = nullptr;
        dialog->deleteLater();
        // The store state is cleared only while it still asks for this sheet. The store signal
        // that follows reaches sync, which then finds nothing to open.
        if (wanted(sheet)) reset(sheet);
        Q_EMIT sheetsChanged();
    });
    // Unless its content puts the focus in a field, the sheet itself holds it as it opens, with no
    // control marked or under a passing wheel: Return runs the default action and Tab walks the
    // controls from the first.
    if (!dialog->focusWidget()) {
        dialog->setFocusPolicy(Qt::ClickFocus);
        dialog->setFocus(Qt::OtherFocusReason);
    }
    // open() shows the dialog window-modal and returns at once, unlike exec().
    dialog->open();
}

void SheetHost::close(Sheet sheet) {
    Open& o = open_[static_cast<size_t>(sheet)];
    // The slot is emptied before anything else. QPointer covers a dialog that is already
    // destroyed, and disconnecting stops its finished handler from clearing store state that may
    // just have switched to a new item.
    QPointer<QDialog> dialog = o.dialog;
    o.dialog = nullptr;
    if (!dialog) return;
    dialog->disconnect(this);
    dialog->hide();
    dialog->deleteLater();
}

}  // namespace tessoral
