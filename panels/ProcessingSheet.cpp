/*
 * Builds one of five dialogs for audio processing and generation (stereo width, centre extraction,
 * tone, noise, silence) and binds its controls to StudioStore's diagnostics state. Each control
 * writes a changed copy of the whole state through write. refresh runs on every change to
 * diagnostics, selection, cursor, chosen clip or session, and puts the state back into the
 * controls with their signals blocked, so redrawing never writes again. The primary button calls
 * the store operation for the sheet; Cancel or closing the dialog clears the error and the
 * open-sheet flag. refresh reads the number fields by their position in fields_, so build and
 * refresh must agree on that order.
 */
#include "panels/ProcessingSheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/Localization.h"
#include "model/NumberFormat.h"
#include "model/Track.h"
#include "panels/PanelSupport.h"
#include "panels/ProcessingSheetStyle.h"
#include "store/StudioStore.h"
#include "widgets/NumberField.h"
#include "widgets/SegmentedControl.h"

namespace tessoral::panels {

namespace {

// Heading and primary-button text for each sheet; a value outside the five cases gives an empty
// string.
QString headingOf(ProcessingSheet sheet) {
    switch (sheet) {
        case ProcessingSheet::width: return qs(L("Ширина стереобазы"));
        case ProcessingSheet::center: return qs(L("Извлечь центр / убрать вокал"));
        case ProcessingSheet::tone: return qs(L("Генерация тона"));
        case ProcessingSheet::noise: return qs(L("Генерация шума"));
        case ProcessingSheet::silence: return qs(L("Вставить тишину"));
    }
    return {};
}

QString primaryOf(ProcessingSheet sheet) {
    switch (sheet) {
        case ProcessingSheet::width:
        case ProcessingSheet::center: return qs(L("Применить"));
        case ProcessingSheet::tone:
        case ProcessingSheet::noise: return qs(L("Создать дорожку"));
        case ProcessingSheet::silence: return qs(L("Вставить#insert"));
    }
    return {};
}

// A slider position for a value on a grid of `step` (saturating; not a number: the middle).
int positionOf(double value, double step, const QSlider* slider) {
    if (!std::isfinite(value)) return (slider->minimum() + slider->maximum()) / 2;
    // Example: −12.3 dB on a 0.5 grid is −24.6, which rounds to −25, so the handle sits at −12.5
    // while the text still shows −12.3.
    const double p = std::round(value / step);
    return static_cast<int>(std::clamp(p, static_cast<double>(slider->minimum()), static_cast<double>(slider->maximum())));
}

// A whole number of the seed field as the store holds it (saturating at the type's ends).
long long seedOf(double value) {
    // The bounds lie inside the range of long long, so a huge entry such as 1e30 becomes 9.2e18.
    constexpr double lo = -9.2e18, hi = 9.2e18;
    return static_cast<long long>(std::clamp(value, lo, hi));
}

}  // namespace

ProcessingSheetView::ProcessingSheetView(StudioStore& store, ProcessingSheet sheet, QWidget* parent)
    : QWidget(parent), store_(store), sheet_(sheet) {
    setObjectName(QStringLiteral("processingSheet"));
    // build creates every control before any signal is connected, so the first refresh finds them
    // all.
    setFixedWidth(kWidth);
    build();
    // Escape and the window manager's close reject the dialog: that is "Отмена" too. Connected
    // before the sheet host hears of it, so the error is gone before the flag.
    if (auto* dialog = qobject_cast<QDialog*>(parent))
        connect(dialog, &QDialog::finished, this, [this](int result) {
            if (result == QDialog::Rejected && store_.diagnostics().sheet) cancel();
        });
    // Any change that can alter what the sheet shows redraws it.
    connect(&store_, &StudioStore::diagnosticsChanged, this, &ProcessingSheetView::refresh);
    for (auto signal : {&StudioStore::selectionChanged, &StudioStore::cursorChanged, &StudioStore::selectedIDChanged,
                        &StudioStore::sessionChanged})
        connect(&store_, signal, this, &ProcessingSheetView::refresh);
    refresh();
}

void ProcessingSheetView::write(const std::function<void(DiagnosticsState&)>& change) {
    // Copy, change, store: the store always receives a whole state, and every field the lambda
    // leaves alone keeps its current value.
    DiagnosticsState d = store_.diagnostics();
    change(d);
    store_.setDiagnostics(std::move(d));
}

// Adds a titled slider with a value text. The slider counts grid steps: lower and upper divided by
// step. Width 0–200 at 5 gives positions 0–40 with page step 4; tone level −60–0 at 0.5 gives
// −120–0 with page step 12. It sets the single slider_, value_ and step_ that refresh uses, and
// each sheet here calls it at most once.
QSlider* ProcessingSheetView::valueRow(const QString& title, double lower, double upper, double step) {
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->addWidget(style::label(title, Fonts::ui(12), Palette::primaryText(), this));
    line->addStretch(1);
    value_ = style::label({}, Fonts::mono(12), Palette::secondaryText(), this);
    value_->setObjectName(QStringLiteral("value"));
    line->addWidget(value_);
    box->addLayout(line);
    step_ = step;
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("slider"));
    slider_->setAccessibleName(title);
    slider_->setRange(static_cast<int>(std::lround(lower / step)), static_cast<int>(std::lround(upper / step)));
    slider_->setPageStep(std::max(1, static_cast<int>(std::lround((upper - lower) / step / 10.0))));
    box->addWidget(slider_);
    // Needs build to have installed the column on this widget already.
    static_cast<QVBoxLayout*>(layout())->addLayout(box);
    return slider_;
}

// Every field made here is appended to fields_; its position there is how refresh finds it.
NumberField* ProcessingSheetView::field(int width, int decimals, const QString& label,
                                        std::function<void(double)> commit) {
    auto* f = new NumberField(0.0, std::move(commit), this);
    f->setPlaceholderText({});
    f->setDecimals(decimals);
    f->setFixedWidth(width);
    f->setAccessibleName(label);
    f->setAlignment(Qt::AlignRight);
    fields_.push_back(f);
    return f;
}

// Adds a titled number field with a unit label; the title is also the field's accessible name.
NumberField* ProcessingSheetView::numberRow(const QString& title, const QString& unit, int decimals,
                                            std::function<void(double)> commit) {
    auto* line = new QHBoxLayout;
    line->addWidget(style::label(title, Fonts::ui(12), Palette::primaryText(), this));
    line->addStretch(1);
    NumberField* f = field(90, decimals, title, std::move(commit));
    line->addWidget(f);
    auto* u = style::label(unit, Fonts::ui(11), Palette::secondaryText(), this);
    u->setFixedWidth(22);
    line->addWidget(u);
    static_cast<QVBoxLayout*>(layout())->addLayout(line);
    return f;
}

void ProcessingSheetView::build() {
    // The column is installed first; valueRow and numberRow reach it through layout().
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);
    setWindowTitle(headingOf(sheet_));  // the sheet's title, as a reader names it
    heading_ = style::label(windowTitle(), Fonts::ui(20, QFont::DemiBold), Palette::primaryText(), this);
    heading_->setObjectName(QStringLiteral("heading"));
    column->addWidget(heading_);

    auto placementLine = [this, column] {
        placement_ = style::note({}, 10, this);
        placement_->setObjectName(QStringLiteral("placement"));
        column->addWidget(placement_);
    };

    switch (sheet_) {
        case ProcessingSheet::width: {
            scope_ = style::label({}, Fonts::ui(11), Palette::secondaryText(), this);
            scope_->setObjectName(QStringLiteral("scope"));
            column->addWidget(scope_);
            valueRow(qs(L("Ширина")), 0.0, 200.0, 5.0);
            connect(slider_, &QSlider::valueChanged, this, [this](int p) {
                // Position p means p × step. The store is written only when the value differs, so
                // moving to the value already held writes nothing.
                const double v = p * step_;
                if (store_.diagnostics().widthPercent != v) write([v](DiagnosticsState& d) { d.widthPercent = v; });
            });
            column->addWidget(style::note(qs(L("0% — моно, 100% — без изменений, 200% — вдвое более широкая "
                                               "стереокартина (усиление разностного сигнала).")),
                                          10, this));
            break;
        }
        case ProcessingSheet::center: {
            scope_ = style::label({}, Fonts::ui(11), Palette::secondaryText(), this);
            scope_->setObjectName(QStringLiteral("scope"));
            column->addWidget(scope_);
            QStringList modes;
            for (CenterMode m : allCases<CenterMode>()) modes << qs(title(m));
            picker_ = new SegmentedControl(modes, this);
            picker_->setAccessibleName(qs(L("Режим")));
            connect(picker_, &SegmentedControl::activated, this, [this](int i) {
                // Indexes outside 0–1 are clamped into the first two modes.
                const CenterMode m = allCases<CenterMode>()[static_cast<std::size_t>(std::clamp(i, 0, 1))];
                if (store_.diagnostics().center.mode != m) write([m](DiagnosticsState& d) { d.center.mode = m; });
            });
            column->addWidget(picker_);
            auto* band = new QHBoxLayout;
            band->addWidget(style::label(qs(L("Частоты")), Fonts::ui(12), Palette::primaryText(), this));
            band->addStretch(1);
            // fields_[0] is the lower bound and fields_[1] the upper, the order refresh reads them
            // in.
            band->addWidget(field(70, 0, qs(L("от")), [this](double v) {
                write([v](DiagnosticsState& d) { d.center.lowHz = v; });
            }));
            band->addWidget(style::label(QStringLiteral("\u2013"), Fonts::ui(12), Palette::secondaryText(), this));
            band->addWidget(field(70, 0, qs(L("до")), [this](double v) {
                write([v](DiagnosticsState& d) { d.center.highHz = v; });
            }));
            band->addWidget(style::label(qs(L("Гц")), Fonts::ui(11), Palette::secondaryText(), this));
            column->addLayout(band);
            column->addWidget(style::note(qs(L("Центр — то, что одинаково звучит в обоих каналах (обычно вокал, бас, "
                                               "бочка). Частоты вне диапазона не меняются: для вокала подойдёт "
                                               "120 – 8000 Гц.")),
                                          10, this));
            break;
        }
        case ProcessingSheet::tone: {
            QStringList forms;
            for (ToneWaveform w : allCases<ToneWaveform>()) forms << qs(title(w));
            picker_ = new SegmentedControl(forms, this);
            picker_->setAccessibleName(qs(L("Форма")));
            connect(picker_, &SegmentedControl::activated, this, [this](int i) {
                const auto cases = allCases<ToneWaveform>();
                // A picker index outside the cases is ignored.
                if (i < 0 || i >= static_cast<int>(cases.size())) return;
                const ToneWaveform w = cases[static_cast<std::size_t>(i)];
                if (store_.diagnostics().toneWaveform != w) write([w](DiagnosticsState& d) { d.toneWaveform = w; });
            });
            column->addWidget(picker_);
            // Tone fields: fields_[0] is the frequency and fields_[1] the duration.
            numberRow(qs(L("Частота")), qs(L("Гц")), 1,
                      [this](double v) { write([v](DiagnosticsState& d) { d.toneFrequency = v; }); });
            valueRow(qs(L("Пиковый уровень")), -60.0, 0.0, 0.5);
            connect(slider_, &QSlider::valueChanged, this, [this](int p) {
                const double v = p * step_;
                if (store_.diagnostics().toneLevelDB != v) write([v](DiagnosticsState& d) { d.toneLevelDB = v; });
            });
            numberRow(qs(L("Длительность")), qs(L("с")), 2,
                      [this](double v) { write([v](DiagnosticsState& d) { d.toneDuration = v; }); });
            placementLine();
            break;
        }
        case ProcessingSheet::noise: {
            QStringList colors;
            for (NoiseColor c : allCases<NoiseColor>()) colors << qs(title(c));
            picker_ = new SegmentedControl(colors, this);
            picker_->setAccessibleName(qs(L("Цвет")));
            connect(picker_, &SegmentedControl::activated, this, [this](int i) {
                const auto cases = allCases<NoiseColor>();
                if (i < 0 || i >= static_cast<int>(cases.size())) return;
                const NoiseColor c = cases[static_cast<std::size_t>(i)];
                if (store_.diagnostics().noiseColor != c) write([c](DiagnosticsState& d) { d.noiseColor = c; });
            });
            column->addWidget(picker_);
            valueRow(qs(L("Уровень (RMS)")), -60.0, -6.0, 0.5);
            connect(slider_, &QSlider::valueChanged, this, [this](int p) {
                const double v = p * step_;
                if (store_.diagnostics().noiseLevelDB != v) write([v](DiagnosticsState& d) { d.noiseLevelDB = v; });
            });
            // Noise fields: fields_[0] is the duration and fields_[1] the seed.
            numberRow(qs(L("Длительность")), qs(L("с")), 2,
                      [this](double v) { write([v](DiagnosticsState& d) { d.noiseDuration = v; }); });
            {
                auto* seedRow = new QWidget(this);
                seedRow->setToolTip(qs(L("Одинаковое зерно даёт одинаковый шум")));
                auto* line = new QHBoxLayout(seedRow);
                line->setContentsMargins(0, 0, 0, 0);
                line->addWidget(style::label(qs(L("Зерно")), Fonts::ui(12), Palette::primaryText(), seedRow));
                line->addStretch(1);
                NumberField* seed = field(90, 0, qs(L("Зерно")), [this](double v) {
                    // The seed is stored as a whole number: the field accepts only integers and
                    // the value saturates through seedOf.
                    const long long s = seedOf(v);
                    write([s](DiagnosticsState& d) { d.noiseSeed = s; });
                });
                seed->setIntegral(true);
                // field parented the field to the sheet; it moves into the seed row to sit beside
                // its label.
                seed->setParent(seedRow);
                line->addWidget(seed);
                column->addWidget(seedRow);
            }
            placementLine();
            break;
        }
        case ProcessingSheet::silence: {
            silenceNote_ = style::note({}, 11, this);
            silenceNote_->setObjectName(QStringLiteral("silenceNote"));
            column->addWidget(silenceNote_);
            // Silence has one field, fields_[0], for the duration.
            numberRow(qs(L("Длительность")), qs(L("с")), 3,
                      [this](double v) { write([v](DiagnosticsState& d) { d.silenceDuration = v; }); });
            break;
        }
    }

    // Shows whatever error the store holds, and is hidden when there is none.
    error_ = new SheetErrorText(store_, this);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(qs(L("Отмена")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ProcessingSheetView::cancel);
    primary_ = new QPushButton(primaryOf(sheet_), this);
    primary_->setObjectName(QStringLiteral("primary"));
    // Default button, so Return applies. Cancel is not auto-default, so it never takes Return.
    primary_->setDefault(true);
    style::makeProminent(primary_);
    connect(primary_, &QPushButton::clicked, this, &ProcessingSheetView::apply);
    buttons->addWidget(cancel_);
    buttons->addWidget(primary_);
    column->addLayout(buttons);
}

void ProcessingSheetView::refresh() {
    const DiagnosticsState& d = store_.diagnostics();
    // The scope names the selected span when there is a selection, and otherwise the whole
    // selected clip.
    if (scope_)
        scope_->setText(qs(store_.selection() ? L("Применяется к выделенному фрагменту.")
                                              : L("Применяется ко всему выбранному клипу.")));
    if (placement_) placement_->setText(qs(L("Новая дорожка начнётся в позиции курсора {0}.", timeLabel(store_.cursor()))));
    if (silenceNote_) {
        // Names the selected clip through its index into the session's tracks, or asks for a clip
        // when none is selected.
        const auto index = store_.selectedIndex();
        silenceNote_->setText(index ? qs(L("Клип «{0}», позиция курсора {1}. Остаток клипа сдвинется вправо.",
                                           store_.session().tracks[*index].name, timeLabel(store_.cursor())))
                                    : qs(L("Выберите клип.")));
    }
    auto setSlider = [this](double value, const QString& text) {
        // Blocks the slider's signals while it is placed. Without this, a stored −12.3 dB placed
        // at −25 would write −12.5 back through valueChanged.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(positionOf(value, step_, slider_));
        value_->setText(text);
    };
    switch (sheet_) {
        case ProcessingSheet::width:
            setSlider(d.widthPercent, qs(num::fixed(d.widthPercent, 0) + "%"));
            break;
        case ProcessingSheet::center: {
            const auto modes = allCases<CenterMode>();
            // The picker shows the position of the current mode among the cases.
            picker_->setCurrentIndex(static_cast<int>(std::find(modes.begin(), modes.end(), d.center.mode) - modes.begin()));
            fields_[0]->setValue(d.center.lowHz);
            fields_[1]->setValue(d.center.highHz);
            break;
        }
        case ProcessingSheet::tone: {
            const auto forms = allCases<ToneWaveform>();
            picker_->setCurrentIndex(static_cast<int>(std::find(forms.begin(), forms.end(), d.toneWaveform) - forms.begin()));
            fields_[0]->setValue(d.toneFrequency);
            setSlider(d.toneLevelDB, qs(num::fixed(d.toneLevelDB, 1) + " dBFS"));
            fields_[1]->setValue(d.toneDuration);
            break;
        }
        case ProcessingSheet::noise: {
            const auto colors = allCases<NoiseColor>();
            picker_->setCurrentIndex(static_cast<int>(std::find(colors.begin(), colors.end(), d.noiseColor) - colors.begin()));
            setSlider(d.noiseLevelDB, qs(num::fixed(d.noiseLevelDB, 1) + " dBFS"));
            fields_[0]->setValue(d.noiseDuration);
            fields_[1]->setValue(static_cast<double>(d.noiseSeed));
            break;
        }
        case ProcessingSheet::silence: fields_[0]->setValue(d.silenceDuration); break;
    }
}

void ProcessingSheetView::cancel() {
    // The error is cleared even when no sheet is open. The state is written only while a sheet is
    // still flagged, so a later cancel from the dialog's finished signal writes nothing.
    store_.setError(std::nullopt);
    if (!store_.diagnostics().sheet) return;
    write([](DiagnosticsState& d) { d.sheet = std::nullopt; });
}

void ProcessingSheetView::apply() {
    // The old error is cleared first, so any error present after the call comes from this
    // operation.
    store_.setError(std::nullopt);
    // A copy, taken before any store call can change the state.
    const DiagnosticsState d = store_.diagnostics();
    switch (sheet_) {
        // Width goes to the store as a factor: 150% becomes 1.5. Tone, noise and silence take no
        // arguments here.
        case ProcessingSheet::width: store_.applyChannelOperation(ChannelOperation::width(d.widthPercent / 100.0)); break;
        case ProcessingSheet::center: store_.applyChannelOperation(ChannelOperation::center(d.center)); break;
        case ProcessingSheet::tone: store_.generateTone(); break;
        case ProcessingSheet::noise: store_.generateNoise(); break;
        case ProcessingSheet::silence: store_.insertSilence(); break;
    }
}

}  // namespace tessoral::panels
