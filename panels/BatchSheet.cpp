/*
 * Runs a batch of audio files through an effect chain, with optional loudness normalization,
 * format, sample rate and dither, into a chosen folder, and shows its progress and report. Each
 * widget handler writes one field of the BatchController and calls refresh, which reads the whole
 * controller back into the widgets, so refresh is the one place widget state is derived.
 * Background jobs go through executors built on the store's TaskRunner, and each is counted in a
 * process-wide registry. Started works are kept there as weak pointers, so BatchRuns can cancel
 * them all and wait for the count to reach zero. Callbacks into the sheet and store go through
 * QPointer guards because a batch may outlive the sheet.
 */
#include "panels/BatchSheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <utility>
#include <condition_variable>
#include <mutex>

#include "model/EffectPreset.h"
#include "model/ExportFormat.h"
#include "model/FavoritesStore.h"
#include "model/Localization.h"
#include "panels/ChainSummary.h"
#include "panels/PanelSupport.h"
#include "panels/ProcessingSheetStyle.h"
#include "store/Prompts.h"
#include "store/StudioStore.h"
#include "store/TaskRunner.h"
#include "widgets/Accessibility.h"
#include "widgets/FocusMark.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"
#include "widgets/Palette.h"

namespace tessoral {

using panels::qs;

// ---- running batches ----

namespace {

// Process-wide record of batch work. running counts background jobs submitted but not yet returned
// or dropped, and idle is notified each time it falls. works holds weak pointers, so it never
// keeps a finished work alive.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::vector<std::weak_ptr<BatchController::Work>> works;
};

Registry& registry() {
    // Allocated once and never deleted, so no static destructor runs on the mutex while a worker
    // may still lock it.
    static Registry* r = new Registry;  // reachable from workers until the very end
    return *r;
}

// Decrements under the lock but notifies after releasing it, so a woken waiter does not block
// straight away on the mutex. notify_all wakes every thread waiting in cancelAllAndWait.
void workerReturned() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        --r.running;
    }
    r.idle.notify_all();
}

// A null work is ignored. Expired entries are pruned before appending, so the vector holds only
// live works plus the new one; three starts whose first two finished leave two entries.
void remember(const std::shared_ptr<BatchController::Work>& work) {
    if (!work) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.works, [](const auto& w) { return w.expired(); });
    r.works.push_back(work);
}

// The audio files the decoder reads, for the input chooser.
const std::vector<std::string>& audioExtensions() {
    static const std::vector<std::string> extensions{"wav", "wave", "aif", "aiff", "aifc", "flac", "mp3", "m4a",
                                                     "mp4", "aac",  "caf", "ogg", "oga",  "opus", "wma",
                                                     "ape", "wv",   "w64", "mka", "webm", "au",  "snd",  "ac3", "mp2"};
    return extensions;
}

// background counts each job in the registry, read hands work to the runner's reads, and main
// posts a call to the application's thread through its event queue.
BatchController::Executors executors(TaskRunner* tasks) {
    BatchController::Executors ex;
    ex.background = [tasks](std::function<void()> job) {
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            // Counted before the job is handed to the runner, so a cancelAllAndWait between
            // submission and start still waits for it.
            ++r.running;
        }
        // Counted down once: when the job has run, or when the runner drops it unrun.
        struct Token {
            // exchange makes countDown idempotent. Whichever of Returned's or Token's destructor
            // runs first decrements, and the other does nothing, so each job is counted down
            // exactly once.
            std::atomic<bool> counted{false};
            void countDown() {
                if (!counted.exchange(true)) workerReturned();
            }
            ~Token() { countDown(); }
        };
        // Shared by the task's lambda. If the runner destroys the lambda without running it, the
        // last copy goes and ~Token counts down.
        auto token = std::make_shared<Token>();
        tasks->run(nullptr, TaskPriority::userInitiated,
                   [job = std::move(job), token] {
                       // Its destructor runs when job returns or unwinds from an exception,
                       // counting down at that moment rather than when the lambda itself is later
                       // destroyed.
                       struct Returned {
                           Token& token;
                           ~Returned() { token.countDown(); }
                       } returned{*token};
                       job();
                   },
                   [](TaskResult<void>) {});
    };
    // An input's read goes with the reads the program may end without: a stop gives it up.
    ex.read = [tasks](std::function<void()> read) { tasks->runRead(std::move(read)); };
    ex.main = [](std::function<void()> call) {
        // A functor queued on the application object runs on that object's thread after the
        // current event handling, so controller callbacks reach widgets on the GUI thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
    };
    return ex;
}

QString extensionOf(ExportFormat format) { return qs(std::string(fileExtension(format))); }

// Label in the UI font at the given size and weight, in the primary text colour.
QLabel* text(const QString& t, int size, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    return panels::style::label(t, Fonts::ui(size, weight), Palette::primaryText(), parent);
}

// Fixed sheet width. With kMargin on both sides it also gives the 520-pixel width at which
// refreshReport measures wrapped lines.
constexpr int kWidth = 560;
constexpr int kMargin = 20;

// The list rows' remove button: a plain "xmark", named after its file for a screen reader.
class RemoveButton : public QAbstractButton {
public:
    // An 18-pixel square with the 10-pixel icon drawn at (4, 4) leaves 4 pixels on each side.
    // TabFocus means a click does not take focus from the list.
    RemoveButton(const std::string& file, QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(18, 18);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(qs(L("Убрать из списка")));
        setAccessibleName(qs(L("Убрать {0}", file)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Pressed shows the primary colour, otherwise the secondary.
        const QColor c = isDown() ? Palette::primaryText() : Palette::secondaryText();
        p.drawPixmap(4, 4, Icons::pixmap(QStringLiteral("xmark"), c, 10, devicePixelRatioF()));
    }
};

// What a finished batch did, in one line: "Готово файлов: 3 · ошибок: 1".
std::string summaryOf(const BatchReport& report) {
    // The written-file count always appears. The stop marker is appended only when cancelled, and
    // the error count only when there is at least one failure.
    std::string summary = L("Готово файлов: {0}", report.written.size());
    if (report.cancelled) summary += L(" · остановлено");
    if (!report.failures.empty()) summary += L(" · ошибок: {0}", report.failures.size());
    return summary;
}

// The report's lines under its summary, each with whether it warns: each failure, each input cut
// short, and after a stop the inputs that were done.
std::vector<std::pair<std::string, bool>> reportLines(const BatchReport& report) {
    std::vector<std::pair<std::string, bool>> lines;
    // Order is failures, then inputs that end early, then longer inputs, then the done list. Only
    // the done list does not warn.
    for (const BatchFailure& f : report.failures) lines.emplace_back(f.file + ": " + f.message, true);
    for (const std::string& name : report.endedEarly)
        lines.emplace_back(L("Файл «{0}» обрывается раньше, чем указано в нём", name), true);
    for (const std::string& name : report.longer) lines.emplace_back(L("Файл «{0}» длиннее, чем указано в нём", name), true);
    if (report.cancelled && !report.done.empty()) {
        std::string names;
        // Names joined with a comma and space, the first without it: "a.wav" and "b.wav" become
        // "a.wav, b.wav".
        for (const std::string& name : report.done) names += (names.empty() ? "" : ", ") + name;
        lines.emplace_back(L("Обработаны до остановки: {0}", names), false);
    }
    return lines;
}

}  // namespace

namespace BatchRuns {

// Cancels each live work while holding the lock and clears the list. wait releases the mutex while
// sleeping, which lets workerReturned lock it and count down. Jobs the runner drops unrun count
// down through their Token, so they end the wait too.
void cancelAllAndWait() {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    for (auto& w : r.works)
        if (auto work = w.lock()) work->cancel();
    r.works.clear();
    r.idle.wait(lock, [&] { return r.running == 0; });
}

// A snapshot; it may change as soon as the lock is released.
int running() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

}  // namespace BatchRuns

// ---- BatchProcessSheet ----

BatchProcessSheet::BatchProcessSheet(StudioStore& store, TransportSignals*, QWidget* parent)
    : QWidget(parent), store_(store), batch_(BatchController::create(executors(store.services().tasks))) {
    setObjectName(QStringLiteral("batchProcessSheet"));
    setFixedWidth(kWidth);

    // The editor's export settings, on every showing.
    batch_->format = store_.exportFormat();
    // Dither is read from the store like format, while the other settings keep the controller's
    // own defaults.
    batch_->dither = store_.exportDither();
    // The sheet may be gone when a batch ends: redraws go through a guard, the reveal through the
    // store, which says in the status line when nothing could show the files.
    QPointer<BatchProcessSheet> self(this);
    batch_->changed = [self] {
        if (self) self->refresh();
    };
    QPointer<StudioStore> revealer(&store_);
    // The batch ends with its own status line, to which a failure to show its files is joined.
    batch_->finished = [revealer](const BatchReport& report) {
        if (!revealer) return;
        std::string status = L("Пакетная обработка: {0}", summaryOf(report));
        for (const std::string& name : report.endedEarly) status += L(". Файл «{0}» обрывается раньше, чем указано в нём", name);
        for (const std::string& name : report.longer) status += L(". Файл «{0}» длиннее, чем указано в нём", name);
        revealer->setStatus(std::move(status));
    };
    // If the store is gone, the files are simply not revealed.
    batch_->reveal = [revealer](const std::vector<std::filesystem::path>& files) {
        if (revealer) revealer->revealFiles(files);
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(12);
    setWindowTitle(qs(L("Пакетная обработка")));  // the sheet's title, as a reader names it
    // The heading reuses windowTitle, so the visible title and the window's accessible name match.
    column->addWidget(text(windowTitle(), 13, this, QFont::DemiBold));

    // File header and list.
    auto* header = new QHBoxLayout;
    fileCount_ = text(QString(), 12, this, QFont::Medium);
    fileCount_->setObjectName(QStringLiteral("fileCount"));
    header->addWidget(fileCount_);
    header->addStretch(1);
    add_ = new QPushButton(qs(L("Добавить файлы…")), this);
    add_->setObjectName(QStringLiteral("addFiles"));
    // Not auto-default, so Return stays with Run, the default button.
    add_->setAutoDefault(false);
    connect(add_, &QPushButton::clicked, this, &BatchProcessSheet::addFiles);
    header->addWidget(add_);
    clear_ = new QPushButton(qs(L("Очистить")), this);
    clear_->setObjectName(QStringLiteral("clear"));
    clear_->setAutoDefault(false);
    connect(clear_, &QPushButton::clicked, this, [this] {
        // Dropping the report as well hides the report box on refresh. A running batch keeps its
        // own total, which refresh reads for progress instead of the list.
        batch_->inputs.clear();
        batch_->report.reset();
        refresh();
    });
    header->addWidget(clear_);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    fileArea_ = scroll;
    scroll->setObjectName(QStringLiteral("fileList"));
    scroll->setAccessibleName(qs(L("Список файлов")));
    scroll->setFixedHeight(130);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileList_ = new QWidget(scroll);
    fileRows_ = new QVBoxLayout(fileList_);
    fileRows_->setContentsMargins(6, 4, 6, 4);
    fileRows_->setSpacing(2);
    // The trailing stretch keeps rows at the top. refreshFiles relies on it staying the last item:
    // it removes every item but one and inserts rows before it.
    fileRows_->addStretch(1);
    scroll->setWidget(fileList_);
    column->addWidget(scroll);

    // Settings.
    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("settings"));
    auto* form = new QFormLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    source_ = new QComboBox(form_);
    source_->setObjectName(QStringLiteral("source"));
    // activated fires only on a user's choice, not on setCurrentIndex in refresh, so refreshing
    // never loops back here. The stored value is the item data, "current" or a favourite's id
    // text.
    connect(source_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index < 0) return;
        batch_->source = source_->itemData(index).toString().toStdString();
        refresh();
    });
    form->addRow(qs(L("Цепочка эффектов")), source_);
    accessibility::labelPicker(source_, qs(L("Цепочка эффектов")));
    chain_ = panels::style::note(QString(), 10, form_);
    chain_->setObjectName(QStringLiteral("chain"));
    // At most two lines of chain summary, plus 2 pixels.
    chain_->setMaximumHeight(2 * chain_->fontMetrics().lineSpacing() + 2);
    form->addRow(QString(), chain_);
    normalize_ = new QCheckBox(qs(L("Нормализовать громкость (авто, −16 LUFS)")), form_);
    normalize_->setObjectName(QStringLiteral("normalize"));
    // refresh's setChecked emits toggled only when the box differs, and then writes back the same
    // value, so the nested refresh finds nothing more to change.
    connect(normalize_, &QCheckBox::toggled, this, [this](bool on) {
        batch_->normalize = on;
        refresh();
    });
    form->addRow(QString(), normalize_);
    format_ = new QComboBox(form_);
    format_->setObjectName(QStringLiteral("format"));
    // Each format's item carries its int value, which refresh looks up with findData.
    for (const auto& [value, raw] : EnumTraits<ExportFormat>::cases) format_->addItem(qs(title(value)), int(value));
    connect(format_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index < 0) return;
        batch_->format = static_cast<ExportFormat>(format_->itemData(index).toInt());
        refresh();
    });
    form->addRow(qs(L("Формат")), format_);
    accessibility::labelPicker(format_, qs(L("Формат")));
    rate_ = new QComboBox(form_);
    rate_->setObjectName(QStringLiteral("rate"));
    rate_->addItem(qs(L("Как у исходного файла")), 0);
    rate_->addItem(qs(L("44,1 кГц")), int(ExportSampleRate::hz44100));
    rate_->addItem(qs(L("48 кГц")), int(ExportSampleRate::hz48000));
    rate_->addItem(qs(L("96 кГц")), int(ExportSampleRate::hz96000));
    connect(rate_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // Item data 0 clears sampleRate, keeping the input's rate; any other value is cast back,
        // e.g. the 48 kHz item carries int(hz48000).
        const int hz = rate_->itemData(index).toInt();
        if (hz == 0)
            batch_->sampleRate.reset();
        else
            batch_->sampleRate = static_cast<ExportSampleRate>(hz);
        refresh();
    });
    form->addRow(qs(L("Частота#samplerate")), rate_);
    accessibility::labelPicker(rate_, qs(L("Частота#samplerate")));
    dither_ = new QCheckBox(qs(L("Дизеринг TPDF")), form_);
    dither_->setObjectName(QStringLiteral("dither"));
    connect(dither_, &QCheckBox::toggled, this, [this](bool on) {
        batch_->dither = on;
        refresh();
    });
    form->addRow(QString(), dither_);
    auto* folderRow = new QHBoxLayout;
    folder_ = text(QString(), 12, form_);
    folder_->setObjectName(QStringLiteral("folder"));
    folder_->setMinimumWidth(100);
    // Ignored horizontal policy keeps a long path from widening the fixed-width sheet; refresh
    // elides it instead.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderRow->addWidget(folder_, 1);
    auto* choose = new QPushButton(qs(L("Выбрать…")), form_);
    choose->setObjectName(QStringLiteral("chooseFolder"));
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &BatchProcessSheet::chooseFolder);
    folderRow->addWidget(choose);
    form->addRow(QString(), folderRow);
    column->addWidget(form_);

    // Progress.
    progressRow_ = new QWidget(this);
    auto* progress = new QVBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(4);
    progress_ = new QProgressBar(progressRow_);
    progress_->setTextVisible(false);
    progress->addWidget(progress_);
    progressText_ = text(QString(), 11, progressRow_);
    progressText_->setObjectName(QStringLiteral("progress"));
    progress->addWidget(progressText_);
    column->addWidget(progressRow_);

    // Report.
    reportBox_ = new QWidget(this);
    auto* report = new QVBoxLayout(reportBox_);
    report->setContentsMargins(0, 0, 0, 0);
    report->setSpacing(4);
    reportSummary_ = text(QString(), 12, reportBox_, QFont::Medium);
    reportSummary_->setObjectName(QStringLiteral("reportSummary"));
    report->addWidget(reportSummary_);
    // Its lines wrap whole; many of them scroll.
    reportArea_ = new QScrollArea(reportBox_);
    reportArea_->setObjectName(QStringLiteral("reportLines"));
    reportArea_->setFrameShape(QFrame::NoFrame);
    reportArea_->setWidgetResizable(true);
    reportArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent viewport and contents let report lines sit on the sheet's own background.
    reportArea_->viewport()->setAutoFillBackground(false);
    auto* lines = new QWidget(reportArea_);
    failureRows_ = new QVBoxLayout(lines);
    failureRows_->setContentsMargins(0, 0, 0, 0);
    failureRows_->setSpacing(4);
    reportArea_->setWidget(lines);
    lines->setAutoFillBackground(false);
    report->addWidget(reportArea_);
    column->addWidget(reportBox_);

    // Footer.
    auto* footer = new QHBoxLayout;
    result_ = panels::style::label(QString(), Fonts::ui(10), Palette::tertiaryText(), this);
    result_->setObjectName(QStringLiteral("result"));
    footer->addWidget(result_);
    footer->addStretch(1);
    stop_ = new QPushButton(qs(L("Остановить")), this);
    stop_->setObjectName(QStringLiteral("stop"));
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, &BatchProcessSheet::stop);
    footer->addWidget(stop_);
    close_ = new QPushButton(qs(L("Закрыть")), this);
    close_->setObjectName(QStringLiteral("close"));
    close_->setAutoDefault(false);
    // Closing goes through the store. The button is hidden while a batch runs.
    connect(close_, &QPushButton::clicked, this, [this] { store_.setEffectsSheet(std::nullopt); });
    footer->addWidget(close_);
    start_ = new QPushButton(qs(L("Запустить")), this);
    start_->setObjectName(QStringLiteral("start"));
    // Return triggers Run even when focus is elsewhere, which is why start rechecks isEnabled.
    start_->setDefault(true);
    panels::style::makeProminent(start_);
    connect(start_, &QPushButton::clicked, this, &BatchProcessSheet::start);
    footer->addWidget(start_);
    column->addLayout(footer);

    // Favourites, session and selection all feed the source list and rack, so each change
    // refreshes.
    connect(&store_, &StudioStore::favoritesChanged, this, &BatchProcessSheet::refresh);
    connect(&store_, &StudioStore::sessionChanged, this, &BatchProcessSheet::refresh);
    connect(&store_, &StudioStore::selectedIDChanged, this, &BatchProcessSheet::refresh);
    // Fills every widget from the controller's initial state.
    refresh();
}

BatchProcessSheet::~BatchProcessSheet() {
    // The sheet stops filtering its window before it goes.
    if (filteredWindow_) filteredWindow_->removeEventFilter(this);
    // A running batch goes on: its completion keeps the controller and reveals through the desktop.
    batch_->changed = nullptr;
}

// A source matching a favourite's id gives that favourite's applied chain. Any other source gives
// the selected track's rack, and with no selection an empty chain, which leaves Run disabled
// unless normalization is on.
std::vector<EffectSlot> BatchProcessSheet::rack() const {
    for (const EffectFavorite& f : store_.favorites())
        if (f.id.text() == batch_->source) return FavoritesStore::applying(f, {}, false, {});
    if (const auto index = store_.selectedIndex()) return store_.session().tracks[*index].rack;
    return {};
}

void BatchProcessSheet::addFiles() {
    OpenRequest request;
    request.title = L("Файлы для пакетной обработки");
    request.filters = {FileFilter{L("Аудиофайлы"), audioExtensions()}};
    request.multiple = true;
    const auto chosen = store_.services().prompts->chooseFilesToOpen(request);
    // An empty choice, such as a cancelled dialog, leaves the list alone.
    if (chosen.empty()) return;
    batch_->addFiles(chosen);
    refresh();
}

void BatchProcessSheet::chooseFolder() {
    FolderRequest request;
    request.title = L("Папка для результатов");
    // The dialog opens on the current folder when there is one; a cancel changes nothing.
    request.folder = batch_->folder;
    const auto chosen = store_.services().prompts->chooseFolder(request);
    if (!chosen) return;
    batch_->chooseFolder(*chosen);
    refresh();
}

void BatchProcessSheet::start() {
    // Guards against Return reaching start through the default button while Run is disabled, and
    // against starting a second batch.
    if (!start_->isEnabled() || batch_->running) return;
    // While the batch runs, Run is gone and the settings are disabled: a focus on either (or on the
    // sheet itself, where Return started it) would move on by itself, as far as a file's remove
    // button. It waits on the file list, whose keys only scroll it, marked as the keyboard had it;
    // the list's header and rows keep a focus the person put there.
    QWidget* focus = window()->focusWidget();
    const bool stays = focus && (focus == add_ || focus == clear_ || fileArea_->isAncestorOf(focus));
    // A focus the keyboard marked moves with TabFocusReason, so the list shows the keyboard focus
    // mark.
    if (!stays) fileArea_->setFocus(FocusMark::marked() == focus ? Qt::TabFocusReason : Qt::OtherFocusReason);
    // The chain is resolved once here and passed by value, so later edits to favourites or the
    // clip do not reach this batch.
    batch_->start(rack());
    // Registered after start creates the work, so cancelAllAndWait can cancel it.
    remember(batch_->work);
    refresh();
}

void BatchProcessSheet::stop() {
    // Only requests cancellation; the report and refresh come later through the controller's
    // callbacks.
    if (batch_->work) batch_->work->cancel();
}

void BatchProcessSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While a batch runs the sheet cannot be dismissed: its window's close and Escape are held.
    if (QWidget* w = window(); w != this && w != filteredWindow_) {
        if (filteredWindow_) filteredWindow_->removeEventFilter(this);
        filteredWindow_ = w;
        w->installEventFilter(this);
    }
}

bool BatchProcessSheet::eventFilter(QObject* watched, QEvent* event) {
    // Only while a batch runs: Close is ignored and consumed, and an Escape press is consumed. All
    // other events pass through.
    if (watched == filteredWindow_ && batch_->running) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void BatchProcessSheet::refresh() {
    BatchController& b = *batch_;
    fileCount_->setText(qs(L("Файлы: {0}", b.inputs.size())));
    clear_->setEnabled(!b.inputs.empty());
    refreshFiles();
    refreshSource();

    normalize_->setChecked(b.normalize);
    // findData gives -1 for an unknown value, which leaves no item selected.
    format_->setCurrentIndex(format_->findData(int(b.format)));
    rate_->setCurrentIndex(rate_->findData(b.sampleRate ? int(*b.sampleRate) : 0));
    dither_->setChecked(b.dither);
    dither_->setEnabled(b.format == ExportFormat::wav16);
    const QString path = b.folder ? qs(b.folder->string()) : qs(L("не выбрана"));
    const QString folderText = qs(L("Папка: {0}", path.toStdString()));
    // Elides to at least 300 pixels, because the label's width can be zero before the first
    // layout.
    folder_->setText(folder_->fontMetrics().elidedText(folderText, Qt::ElideMiddle, std::max(folder_->width(), 300)));
    folder_->setToolTip(b.folder ? path : QString());
    form_->setEnabled(!b.running);

    progressRow_->setVisible(b.running);
    if (b.running) {
        // The job's own count: files removed from the list meanwhile are still in the batch.
        const std::size_t total = b.total;
        // The range is at least 1, since 0..0 would turn the bar into a busy indicator.
        progress_->setRange(0, int(std::max<std::size_t>(total, 1)));
        progress_->setValue(int(std::min(b.done, std::max<std::size_t>(total, 1))));
        progressText_->setText(
            qs(L("Обработка {0} из {1}: {2}", std::min(b.done + 1, total), total, b.currentFile)));
    }
    refreshReport();

    result_->setText(qs(L("Результат: «имя (обработано).{0}»", extensionOf(b.format).toStdString())));
    close_->setVisible(!b.running);
    start_->setVisible(!b.running);
    const bool nothingToDo = rack().empty() && !b.normalize;
    // Run needs no batch running, at least one input, a folder, and either effects in the chain or
    // normalization.
    start_->setEnabled(!b.running && !b.inputs.empty() && b.folder && !nothingToDo);
    // However the batch ended, a focus on Stop or waiting on the list goes to Run, marked, before
    // Stop goes (the focus would move on from it by itself); to the list when there is nothing to
    // run. A focus the person put elsewhere meanwhile stays.
    if (wasRunning_ && !b.running) {
        QWidget* focus = window()->focusWidget();
        if (!focus || focus == window() || focus == stop_ || focus == fileArea_)
            (start_->isEnabled() ? static_cast<QWidget*>(start_) : fileArea_)->setFocus(Qt::TabFocusReason);
    }
    // Remembered so the end of a batch is seen exactly once.
    wasRunning_ = b.running;
    stop_->setVisible(b.running);
}

void BatchProcessSheet::refreshFiles() {
    // Rows are rebuilt only when the inputs differ from those last shown.
    if (batch_->inputs == shownInputs_) return;
    while (fileRows_->count() > 1) {
        QLayoutItem* item = fileRows_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // its remove button may be what got us here
        }
        delete item;
    }
    int index = 0;
    for (const auto& url : batch_->inputs) {
        auto* row = new QWidget(fileList_);
        row->setObjectName(QStringLiteral("fileRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = text(qs(url.filename().string()), 11, row);
        name->setObjectName(QStringLiteral("fileName"));
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(name, 1);
        auto* remove = new RemoveButton(url.filename().string(), row);
        remove->setObjectName(QStringLiteral("remove"));
        // The url is captured by value, and erase removes every entry equal to it.
        connect(remove, &QAbstractButton::clicked, this, [this, url] {
            std::erase(batch_->inputs, url);
            refresh();
        });
        line->addWidget(remove);
        // index++ inserts rows in input order, each before the stretch.
        fileRows_->insertWidget(index++, row);
    }
    shownInputs_ = batch_->inputs;
}

void BatchProcessSheet::refreshSource() {
    const auto& favorites = store_.favorites();
    const Track* clip = nullptr;
    if (const auto index = store_.selectedIndex()) clip = &store_.session().tracks[*index];
    // The first item counts the selected clip's effects, 0 with no selection; favourites follow
    // with a star prefix.
    QStringList labels{qs(L("Текущая цепочка клипа ({0})", clip ? clip->rack.size() : std::size_t(0)))};
    QStringList values{QStringLiteral("current")};
    for (const EffectFavorite& f : favorites) {
        labels << QStringLiteral("\u2605 ") + qs(f.name);
        values << qs(f.id.text());
    }
    // The combo is cleared and refilled only when a label or value differs, not on every refresh.
    bool same = source_->count() == labels.size();
    for (int i = 0; same && i < labels.size(); ++i)
        same = source_->itemText(i) == labels[i] && source_->itemData(i).toString() == values[i];
    if (!same) {
        source_->clear();
        for (int i = 0; i < labels.size(); ++i) source_->addItem(labels[i], values[i]);
    }
    // A favourite that no longer exists: no option is chosen (the clip's chain is used).
    source_->setCurrentIndex(source_->findData(qs(batch_->source)));
    const auto chain = rack();
    chain_->setText(chain.empty() ? qs(L("Без эффектов")) : chainSummary(chain));
}

void BatchProcessSheet::refreshReport() {
    const auto& report = batch_->report;
    reportBox_->setVisible(report.has_value());
    if (!report) return;
    // reportShown_ marks the first showing, so an equal report already on screen skips the
    // rebuild.
    if (reportShown_ && shownReport_ == report) return;
    reportSummary_->setText(qs(summaryOf(*report)));
    while (QLayoutItem* item = failureRows_->takeAt(0)) {
        // Deleted at once, unlike file rows, since report lines have no buttons that could be on
        // the stack.
        delete item->widget();
        delete item;
    }
    QWidget* lines = reportArea_->widget();
    for (const auto& [text, warns] : reportLines(*report)) {
        auto* line = panels::style::label(qs(text), Fonts::ui(10), warns ? panels::orange() : Palette::secondaryText(), lines);
        line->setObjectName(QStringLiteral("reportLine"));
        line->setWordWrap(true);
        failureRows_->addWidget(line);
    }
    // As high as the wrapped lines at the sheet's width, up to ten lines of them; more scroll. The
    // lines are counted and measured one by one: their box, never shown before the first report,
    // takes lines not yet shown for hidden ones, and itself for empty.
    const int limit = 10 * QFontMetrics(Fonts::ui(10)).lineSpacing();
    int height = 0;
    for (int i = 0; i < failureRows_->count(); ++i)
        if (QWidget* line = failureRows_->itemAt(i)->widget())
            height += (i ? failureRows_->spacing() : 0) + line->heightForWidth(kWidth - 2 * kMargin);
    reportArea_->setVisible(failureRows_->count() > 0);
    // heightForWidth returns -1 for a widget without height-for-width, hence the clamp at 0. Three
    // one-line labels 16 pixels high with spacing 4 give 16+4+16+4+16 = 56, under the ten-line
    // limit.
    reportArea_->setFixedHeight(std::min(std::max(height, 0), limit));
    shownReport_ = report;
    reportShown_ = true;
}

std::vector<QLabel*> BatchProcessSheet::fileLabels() const {
    std::vector<QLabel*> out;
    // The stretch item has no widget and is skipped; findChild may give null for a row without
    // that child.
    for (int i = 0; i < fileRows_->count(); ++i)
        if (QWidget* w = fileRows_->itemAt(i)->widget())
            out.push_back(w->findChild<QLabel*>(QStringLiteral("fileName")));
    return out;
}

std::vector<QAbstractButton*> BatchProcessSheet::removeButtons() const {
    std::vector<QAbstractButton*> out;
    for (int i = 0; i < fileRows_->count(); ++i)
        if (QWidget* w = fileRows_->itemAt(i)->widget())
            out.push_back(w->findChild<QAbstractButton*>(QStringLiteral("remove")));
    return out;
}

std::vector<QLabel*> BatchProcessSheet::reportLabels() const {
    std::vector<QLabel*> out;
    // qobject_cast skips any item that is not a label.
    for (int i = 0; i < failureRows_->count(); ++i)
        if (auto* l = qobject_cast<QLabel*>(failureRows_->itemAt(i)->widget())) out.push_back(l);
    return out;
}

}  // namespace tessoral
