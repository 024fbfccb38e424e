/*
 * Builds the main studio view: a header, then a middle row of workspace browser, editor column and
 * inspector panel, then a transport bar and footer, with a drop overlay and a SheetHost above
 * them. Each region follows store signals through its own refresh method, and the constructor runs
 * those methods once so the view starts in step with the store. Editor mode views and inspector
 * pages are built only when first needed and then kept in stacked layouts. Errors appear in a
 * single window-modal alert unless a sheet reports it shows the error itself. Local files dropped
 * on the view go to the store to open.
 */
#include "app/shell/StudioView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/EmptyState.h"
#include "app/shell/Footer.h"
#include "app/shell/Header.h"
#include "app/shell/QtPrompts.h"
#include "app/shell/SheetHost.h"
#include "app/shell/TransportBar.h"
#include "app/shell/ViewFactory.h"
#include "model/Localization.h"
#include "store/StudioStore.h"
#include "store/TransportSignals.h"
#include "widgets/Palette.h"
#include "widgets/Spinner.h"

namespace tessoral {

namespace {

// Store strings are read as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Only URLs naming local files are kept. A drag of web links gives an empty list, which the drag
// handlers treat as nothing to accept.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

}  // namespace

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
    // The overlay passes mouse input through to the widgets below and starts hidden.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("dropOverlay"));
    hide();
}

void DropOverlay::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    setVisible(active);
    // When shown, the overlay is raised over its siblings so the frame is drawn above the whole
    // view.
    if (active) raise();
}

void DropOverlay::paintEvent(QPaintEvent*) {
    if (!active_) return;
    QPainter p(this);
    p.setPen(QPen(Palette::accent(), 3));
    p.setBrush(Qt::NoBrush);
    // The rectangle is inset by half the 3-pixel pen so the whole stroke lies inside the widget
    // and is not clipped at the edges.
    p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

QSize StudioView::minimumSizeHint() const {
    // 980 × 660, or wider where the editor's tool rows need more room for their buttons and pickers
    // (the spectral tools in a long language): the window grows rather than cutting a control.
    return QWidget::minimumSizeHint().expandedTo(QSize(kMinimumWidth, kMinimumHeight));
}

StudioView::StudioView(ViewContext context, QWidget* parent) : QWidget(parent), ctx_(context) {
    setObjectName(QStringLiteral("studioView"));
    setAcceptDrops(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palette::background());
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    header_ = new Header(ctx_, this);
    root->addWidget(header_);
    root->addWidget(new Divider(Qt::Horizontal, this));

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    // The browser and the right panel get fixed widths, and the editor column gets the stretch of
    // 1, so only the editor column grows with the window.
    browser_ = ViewFactory::workspaceBrowser(ctx_, this);
    browser_->setFixedWidth(kBrowserWidth);
    browserDivider_ = new Divider(Qt::Vertical, this);
    middle->addWidget(browser_);
    middle->addWidget(browserDivider_);

    editorColumn_ = new QWidget(this);
    editorColumn_->setObjectName(QStringLiteral("editorColumn"));
    auto* column = new QVBoxLayout(editorColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    editorTools_ = ViewFactory::editorTools(ctx_, editorColumn_);
    column->addWidget(editorTools_);
    column->addWidget(new Divider(Qt::Horizontal, editorColumn_));
    auto* area = new QWidget(editorColumn_);
    area->setObjectName(QStringLiteral("editorArea"));
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The editor stack starts with the empty state; refreshEditorArea adds mode views to it later.
    editorStack_ = new QStackedLayout(area);
    emptyState_ = new EmptyState(ctx_, area);
    editorStack_->addWidget(emptyState_);
    column->addWidget(area, 1);
    // refreshAnalysis inserts the analysis panel directly after this divider.
    analysisDivider_ = new Divider(Qt::Horizontal, editorColumn_);
    column->addWidget(analysisDivider_);
    column->addWidget(new Divider(Qt::Horizontal, editorColumn_));
    selectionBar_ = ViewFactory::selectionBar(ctx_, editorColumn_);
    column->addWidget(selectionBar_);
    middle->addWidget(editorColumn_, 1);

    rightDivider_ = new Divider(Qt::Vertical, this);
    middle->addWidget(rightDivider_);
    rightPanel_ = new Surface(Palette::panel(), this);
    rightPanel_->setObjectName(QStringLiteral("rightPanel"));
    rightPanel_->setFixedWidth(kRightPanelWidth);
    auto* right = new QVBoxLayout(rightPanel_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(ViewFactory::inspectorTabBar(ctx_, rightPanel_));
    right->addWidget(new Divider(Qt::Horizontal, rightPanel_));
    auto* pages = new QWidget(rightPanel_);
    // refreshInspectorPage fills this stack one page at a time.
    pageStack_ = new QStackedLayout(pages);
    right->addWidget(pages, 1);
    middle->addWidget(rightPanel_);
    root->addLayout(middle, 1);

    root->addWidget(new Divider(Qt::Horizontal, this));
    transport_ = new TransportBar(ctx_, this);
    root->addWidget(transport_);
    root->addWidget(new Divider(Qt::Horizontal, this));
    footer_ = new Footer(ctx_, this);
    root->addWidget(footer_);

    // The overlay is created after the laid-out widgets and kept out of any layout, so it floats
    // over them and resizeEvent sizes it.
    overlay_ = new DropOverlay(this);
    // Sheets with no open sheet above them take the widget window() returns here as their parent.
    sheets_ = new SheetHost(ctx_, window(), this);

    StudioStore* store = ctx_.store;
    connect(store, &StudioStore::showBrowserChanged, this, &StudioView::refreshPanels);
    connect(store, &StudioStore::showInspectorChanged, this, &StudioView::refreshPanels);
    connect(store, &StudioStore::sessionChanged, this, &StudioView::refreshEditorArea);
    connect(store, &StudioStore::editorModeChanged, this, &StudioView::refreshEditorArea);
    connect(store, &StudioStore::inspectorTabChanged, this, &StudioView::refreshInspectorPage);
    connect(store, &StudioStore::showAnalysisChanged, this, &StudioView::refreshAnalysis);
    connect(store, &StudioStore::busyChanged, this, &StudioView::refreshLocked);
    connect(ctx_.transport, &TransportSignals::recordingChanged, this, &StudioView::refreshLocked);
    connect(store, &StudioStore::errorChanged, this, &StudioView::refreshAlert);
    connect(sheets_, &SheetHost::sheetsChanged, this, &StudioView::refreshAlert);

    // Brings each region in line with the store's current state before any signal has fired.
    refreshPanels();
    refreshEditorArea();
    refreshInspectorPage();
    refreshAnalysis();
    refreshLocked();
}

StudioView::~StudioView() {
    // The alert is disconnected before it is deleted, so neither its destroyed handler nor its
    // finished handler runs against a view that is being destroyed.
    if (alert_) {
        alert_->disconnect(this);
        delete alert_;
    }
}

QWidget* StudioView::editorArea() const { return editorStack_->currentWidget(); }
QWidget* StudioView::inspectorPage() const { return pageStack_->currentWidget(); }

QWidget* StudioView::dialogParent() const {
    // Dialogs opened from the view go over the newest sheet so they are not hidden behind it.
    if (QWidget* sheet = sheets_->topSheet()) return sheet;
    return window();
}

void StudioView::refreshPanels() {
    const bool browser = ctx_.store->showBrowser(), inspector = ctx_.store->showInspector();
    browser_->setVisible(browser);
    browserDivider_->setVisible(browser);
    rightPanel_->setVisible(inspector);
    rightDivider_->setVisible(inspector);
}

// An empty session shows the empty state; otherwise the view for the current editor mode is shown.
// The mode's int value indexes modeViews_, so slot 1, for example, is built once on first need and
// later switches only reuse it.
void StudioView::refreshEditorArea() {
    QWidget* target = emptyState_;
    if (!ctx_.store->session().lanes.empty()) {
        const auto mode = ctx_.store->editorMode();
        const int index = static_cast<int>(mode);
        if (!modeViews_[index]) {
            QWidget* area = editorStack_->parentWidget();
            switch (mode) {
                case EditorMode::waveform: modeViews_[index] = ViewFactory::waveformEditor(ctx_, area); break;
                case EditorMode::multitrack: modeViews_[index] = ViewFactory::multitrackTimeline(ctx_, area); break;
                case EditorMode::mixer: modeViews_[index] = ViewFactory::mixerWorkspace(ctx_, area); break;
            }
            editorStack_->addWidget(modeViews_[index]);
        }
        target = modeViews_[index];
    }
    // Skips setCurrentWidget when the target is already showing.
    if (editorStack_->currentWidget() != target) editorStack_->setCurrentWidget(target);
}

void StudioView::refreshInspectorPage() {
    int tab = ctx_.store->inspectorTab();
    // Tabs outside 0 to 3 fall back to tab 1, the processing inspector. A stored -1 or 7, for
    // example, shows processing.
    if (tab < 0 || tab > 3) tab = 1;
    if (!pages_[tab]) {
        QWidget* host = pageStack_->parentWidget();
        switch (tab) {
            case 0: pages_[tab] = ViewFactory::effectsRack(ctx_, host); break;
            case 1: pages_[tab] = ViewFactory::processingInspector(ctx_, host); break;
            case 2: pages_[tab] = ViewFactory::diagnosticsPanel(ctx_, host); break;
            case 3: pages_[tab] = ViewFactory::essentialSound(ctx_, host); break;
        }
        pageStack_->addWidget(pages_[tab]);
        // The processing page is the only page refreshLocked touches, so a page built just now
        // must get the current lock state at once.
        refreshLocked();
    }
    if (pageStack_->currentWidget() != pages_[tab]) pageStack_->setCurrentWidget(pages_[tab]);
}

void StudioView::refreshAnalysis() {
    const bool show = ctx_.store->showAnalysis();
    analysisDivider_->setVisible(show);
    if (show && !analysis_) {
        // Built afresh each time it is shown.
        analysis_ = ViewFactory::frequencyAnalysisPanel(ctx_, editorColumn_);
        auto* column = static_cast<QVBoxLayout*>(editorColumn_->layout());
        // Placed between analysisDivider_ and the divider below it, which is always shown.
        column->insertWidget(column->indexOf(analysisDivider_) + 1, analysis_);
    } else if (!show && analysis_) {
        delete analysis_;
    }
}

void StudioView::refreshLocked() {
    // Runs on busyChanged and on the transport's recordingChanged, and again whenever an inspector
    // page is first built.
    const bool locked = ctx_.store->locked();
    editorTools_->setEnabled(!locked);
    selectionBar_->setEnabled(!locked);
    // Of the right panel's pages only the processing page is disabled while locked.
    if (pages_[1]) pages_[1]->setEnabled(!locked);
}

// Runs on error changes and on sheet changes, because sheetShowsError depends on which sheets are
// open.
void StudioView::refreshAlert() {
    const auto& error = ctx_.store->error();
    const bool wanted = error.has_value() && !ctx_.store->sheetShowsError();
    if (!wanted) {
        // While the error remains and a sheet has only taken over showing it, the alert stays. It
        // is closed here only once the error itself is gone.
        if (alert_ && !error) {
            // Disconnected before closing, so its finished handler does not run and its destroyed
            // handler does not schedule another refresh.
            alert_->disconnect(this);
            alert_->close();
            alert_->deleteLater();
        }
        return;
    }
    // An alert already showing only gets its text replaced, so a new error never stacks a second
    // box.
    if (alert_) {
        alert_->setInformativeText(qs(*error));
        QtPrompts::usePlainText(*alert_);
        return;
    }
    // Over the open sheet when there is one, so the message is never hidden behind it.
    auto* box = new QMessageBox(dialogParent());
    box->setObjectName(QStringLiteral("errorAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(qs(L("Не удалось выполнить действие")));
    box->setWindowTitle(box->text());  // what a reader names the alert by
    box->setInformativeText(qs(*error));
    QtPrompts::usePlainText(*box);
    // A single button with the reject role serves as both the Escape and the default button, so
    // every way of dismissing the box goes through finished.
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setEscapeButton(ok);
    box->setDefaultButton(ok);
    QtPrompts::styleButtons(*box);
    alert_ = box;
    // Should the sheet it sits on go away with it, the message comes back over the window.
    connect(box, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &StudioView::refreshAlert); });
    // Dismissing the box clears the store error. errorChanged then runs refreshAlert again, which
    // finds alert_ already null and no error, and does nothing more.
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (alert_ == box) alert_ = nullptr;
        box->deleteLater();
        ctx_.store->setError(std::nullopt);
    });
    box->open();
}

// Drops are refused while the store is locked.
bool StudioView::acceptsDrop() const { return !ctx_.store->locked(); }

// Returns false when locked or when there are no files, and dropEvent then ignores the drop.
// Otherwise every path is handed to the store in a single open call.
bool StudioView::dropFiles(const QStringList& files) {
    if (!acceptsDrop() || files.isEmpty()) return false;
    std::vector<std::filesystem::path> paths;
    for (const QString& f : files) paths.emplace_back(f.toStdString());
    ctx_.store->open(paths);
    return true;
}

void StudioView::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags carrying at least one local file are accepted and light the overlay across the
    // whole view. The lock is checked only when the files are dropped.
    if (localFiles(event->mimeData()).isEmpty()) return;
    overlay_->setGeometry(rect());
    overlay_->setActive(true);
    event->acceptProposedAction();
}

void StudioView::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void StudioView::dragLeaveEvent(QDragLeaveEvent*) { overlay_->setActive(false); }

void StudioView::dropEvent(QDropEvent* event) {
    overlay_->setActive(false);
    if (dropFiles(localFiles(event->mimeData()))) event->acceptProposedAction();
    else event->ignore();
}

void StudioView::resizeEvent(QResizeEvent* event) {
    // Keeps the overlay covering the whole view as the view resizes.
    overlay_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace tessoral
