#include "ui/processing.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cmath>

#include "engine/refusal_texts.h"
#include "engine/task_log.h"
#include "platform/stop_signals.h"
#include "task/task_runner.h"
#include "ui/debug_capture.h"
#include "ui/framework.h"

namespace {

// The dialog whose log view receives the task log's lines.
std::atomic<TfProcessing*> log_view_owner{nullptr};

// Hands a finished line to the log view. A line finished on a worker thread is
// delivered on the user-interface thread, and the worker waits until the view
// has it, so lines keep their order.
void append_to_log_view(const char16_t* text, int32_t length) {
    TfProcessing* dialog = log_view_owner.load();
    if (dialog == nullptr) {
        return;
    }
    const QString line(reinterpret_cast<const QChar*>(text), length);
    if (QThread::currentThread() == dialog->thread()) {
        dialog->append_log_line(line);
    } else {
        QMetaObject::invokeMethod(
            dialog, [dialog, line] { dialog->append_log_line(line); },
            Qt::BlockingQueuedConnection);
    }
}

QLabel* make_step_label(QWidget* parent, const char* name, int x, const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, 19, x == 96 ? 201 : 73, 17);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* name, int x, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, 88, 73, 25);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TfProcessing::TfProcessing(QWidget* owner, const std::unique_ptr<Ttask_mark>& current_task)
    : QDialog(owner), current_task_(current_task) {
    setObjectName(QStringLiteral("fProcessing"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Processing"));
    setFont(form_font("Tahoma", 11));
    setSizeGripEnabled(true);
    setModal(true);
    // The controls stand where they were designed; only the log grows with
    // the dialog.
    setMinimumWidth(designed_width);
    resize(designed_width, 277);

    for (int y : {8, 44, 120}) {
        bars_.push_back(make_bar(this, 0, y, designed_width, 2));
    }

    Label1 = make_step_label(this, "Label1", 0, "Step 0");
    lProcess = make_step_label(this, "lProcess", 96, "");
    Label2 = make_step_label(this, "Label2", 320, "Step 0");

    pProcess = new QProgressBar(this);
    pProcess->setObjectName(QStringLiteral("pProcess"));
    pProcess->setGeometry(8, 56, 377, 24);
    pProcess->setRange(0, 100);
    pProcess->setValue(100);
    pProcess->setTextVisible(false);
    const QColor fill = colour_from_bgr(progress_colour);
    pProcess->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #a0a0a0; background: #f0f0f0; }"
                       "QProgressBar::chunk { background-color: %1; }")
            .arg(fill.name()));

    bPause = make_button(this, "bPause", 120, "Pause");
    bPause->setDefault(true);
    bCancel = make_button(this, "bCancel", 216, "Cancel");
    bClose = make_button(this, "bClose", 312, "Close");

    cbShowLog = new QCheckBox(QStringLiteral("Show Log"), this);
    cbShowLog->setObjectName(QStringLiteral("cbShowLog"));
    cbShowLog->setGeometry(8, 96, 105, 17);
    cbShowLog->setFocusPolicy(Qt::NoFocus);

    mLog = new QPlainTextEdit(this);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setGeometry(8, log_top, 377, log_height);
    mLog->setReadOnly(true);
    // Lines wrap at the log's width, long paths anywhere, so that no line is
    // cut at the right edge whatever the dialog's width.
    mLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setFocusPolicy(Qt::NoFocus);
    mLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mLog, &QPlainTextEdit::customContextMenuRequested, this,
            &TfProcessing::show_log_menu);

    setTabOrder(bCancel, bPause);
    setTabOrder(bPause, bClose);

    connect(bPause, &QPushButton::clicked, this, &TfProcessing::bPauseClick);
    connect(bCancel, &QPushButton::clicked, this, &TfProcessing::bCancelClick);
    connect(bClose, &QPushButton::clicked, this, &TfProcessing::bCloseClick);
    connect(cbShowLog, &QCheckBox::toggled, this, [this](bool) { cbShowLogClick(); });

    tProcessHook = new QTimer(this);
    tProcessHook->setInterval(100);
    connect(tProcessHook, &QTimer::timeout, this, &TfProcessing::tProcessHookTimer);
    tProcessHook->start();
    tSec = new QTimer(this);
    connect(tSec, &QTimer::timeout, this, &TfProcessing::tSecTimer);

    log_view_owner.store(this);
    log_view_append = append_to_log_view;
    quit_program = [](int status) { QCoreApplication::exit(status); };
}

TfProcessing::~TfProcessing() {
    tProcessHook->stop();
    capture_.reset();
    TfProcessing* self = this;
    if (log_view_owner.compare_exchange_strong(self, nullptr)) {
        log_view_append = nullptr;
    }
}

void TfProcessing::append_log_line(const QString& line) {
    mLog->appendPlainText(line);
    if (capture_) {
        capture_->log_line(line);
    }
}

void TfProcessing::start_on_show() {
    start_pending_ = true;
}

void TfProcessing::end_log(const Ttask_mark& finished) {
    if (log_ended_) {
        return;
    }
    log_ended_ = true;
    const int64_t result = finished.result.load();
    QString sentence;
    if (capture_) {
        sentence = capture_->sentence();
        trace_lines = capture_->trace();
        capture_.reset();
    }
    if (result == task_result_cancelled) {
        // A cancel's log ends with the engine's count of what was freed before it.
        return;
    }
    if (!closing_note.isEmpty()) {
        mLog->appendPlainText(closing_note);
    }
    if (result == 0) {
        return;
    }
    // A refusal says the reason the task recorded.
    if (result == task_result_refused) {
        const std::string recorded = refusal_reason_sentence(finished.refusal);
        if (!recorded.empty()) {
            sentence = QString::fromStdString(recorded);
        }
    }
    if (sentence.isEmpty()) {
        switch (result) {
            case task_result_refused:
                sentence = QString::fromUtf8(range_refused_sentence);
                break;
            case task_result_not_opened:
                sentence = QStringLiteral("the volume cannot be opened");
                break;
            default:
                sentence = QStringLiteral("the task failed; the task log above says where");
                break;
        }
    }
    mLog->appendPlainText(reason_line(sentence));
    mLog->horizontalScrollBar()->setValue(0);
}

void TfProcessing::show_log_menu(const QPoint& at) {
    QMenu* menu = mLog->createStandardContextMenu(at);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy_trace = menu->addAction(QStringLiteral("Copy log and diagnostic trace"));
    copy_trace->setEnabled(!trace_lines.isEmpty());
    connect(copy_trace, &QAction::triggered, this, [this] {
        QApplication::clipboard()->setText(mLog->toPlainText() +
                                           QStringLiteral("\n\nDiagnostic trace:\n") +
                                           trace_lines.join(QLatin1Char('\n')) + '\n');
    });
    menu->popup(mLog->viewport()->mapToGlobal(at));
}

void TfProcessing::set_client_height(int height) {
    const QScopedValueRollback<bool> sizing(sizing_, true);
    if (!mLog->isHidden()) {
        // The user may make the log taller, not shorter than a few lines.
        setMinimumHeight(log_top + 48 + 8);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // Without the log there is nothing to grow.
        setMinimumHeight(height);
        setMaximumHeight(height);
    }
    resize(width(), height);
}

void TfProcessing::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    for (QFrame* bar : bars_) {
        bar->resize(width(), bar->height());
    }
    mLog->setGeometry(8, log_top, width() - 16, std::max(height() - log_top - 8, 0));
    if (!sizing_ && !mLog->isHidden()) {
        log_shown_height_ = height();
    }
}

void TfProcessing::showEvent(QShowEvent* event) {
    if (start_pending_ && !event->spontaneous()) {
        start_pending_ = false;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TfProcessing::FormShow() {
    // Each task opens the dialog in its designed size.
    {
        const QScopedValueRollback<bool> sizing(sizing_, true);
        resize(designed_width, height());
    }
    log_shown_height_ = 0;
    cbShowLog->setEnabled(true);
    cbShowLog->setChecked(false);
    cbShowLogClick();
    Label1->clear();
    Label2->clear();
    setWindowTitle(QStringLiteral("Processing"));
    bPause->setDefault(true);
    bClose->setDefault(false);
    cbShowLogClick();
    if (Ttask_mark* running = task()) {
        bPause->setEnabled(true);
        bCancel->setEnabled(true);
        bClose->setEnabled(false);
        trace_lines.clear();
        // The debug output of the worker is watched until the task ends.
        capture_ = std::make_unique<debug_capture>();
        log_ended_ = false;
        resume_task(*running);
    }
}

void TfProcessing::tProcessHookTimer() {
    Label1->setText(QStringLiteral("Step 0"));
    Ttask_mark* running = task();
    if (running == nullptr) {
        return;
    }
    const long double percent = running->progress.percent();
    const int shown = static_cast<int>(std::ceil(static_cast<double>(percent)));
    pProcess->setValue(shown);
    const bool finished = task_finished(*running);
    const bool failed = finished && running->result.load() != 0;
    if (!failed) {
        lProcess->setText(QString::number(shown) + QLatin1Char('%'));
    }
    bPause->setText(running->progress.paused.load() != 0 ? QStringLiteral("Continue")
                                                         : QStringLiteral("Pause"));
    if (!finished) {
        bPause->setEnabled(true);
        bCancel->setEnabled(true);
        bClose->setEnabled(false);
        return;
    }
    bPause->setEnabled(false);
    bCancel->setEnabled(false);
    bClose->setEnabled(true);
    bPause->setDefault(false);
    bClose->setDefault(true);
    Label1->clear();
    Label2->setText(QStringLiteral("Ready"));
    setWindowTitle(QStringLiteral("Finished"));
    const bool first_finished_tick = !log_ended_;
    end_log(*running);
    if (failed) {
        lProcess->setText(QStringLiteral("Error! See log"));
        if (cbShowLog->isEnabled() && !cbShowLog->isChecked()) {
            cbShowLog->setEnabled(false);
            cbShowLog->setChecked(true);
            cbShowLogClick();
        }
    } else if (first_finished_tick) {
        // The outcome (the count line) is in view at the end of every run;
        // after a success the user may hide the log again.
        if (!cbShowLog->isChecked()) {
            cbShowLog->setChecked(true);
        } else {
            cbShowLogClick();  // the end of the log in view
        }
    }
    if (stop_signal_ != 0 && first_finished_tick) {
        // The worker has written back what it changed: the program may end.
        quit_program(128 + stop_signal_);
    }
}

void TfProcessing::bPauseClick() {
    if (Ttask_mark* running = task()) {
        running->progress.pause_requested.store(running->progress.paused.load() == 0 ? 1 : 0);
    }
}

void TfProcessing::bCancelClick() {
    Ttask_mark* running = task();
    if (running == nullptr) {
        return;
    }
    const bool was_paused = running->progress.paused.load() != 0;
    if (!was_paused) {
        running->progress.pause_requested.store(1);
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("quorvane"),
                         QStringLiteral("Are you sure you want to abort operation?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName(QStringLiteral("abort_question"));
    question.setDefaultButton(QMessageBox::No);
    question.setEscapeButton(QMessageBox::No);
    question.raise();
    question.activateWindow();
    open_box_ = &question;
    const int answer = question.exec();
    open_box_ = nullptr;
    if (answer == QMessageBox::Yes) {
        running->progress.cancel_requested.store(1);
    }
    if (!was_paused) {
        running->progress.pause_requested.store(0);
    }
}

void TfProcessing::bCloseClick() {
    done(1);
}

bool TfProcessing::FormCloseQuery() {
    return bClose->isEnabled();
}

void TfProcessing::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        // Said, not silently ignored: the window frame's close, Alt+F4.
        if (open_box_ == nullptr && stop_signal_ == 0) {
            QMessageBox note(QMessageBox::Information, windowTitle(),
                             QStringLiteral("The task is still running. Cancel it, or wait "
                                            "until it has finished, before closing this "
                                            "window."),
                             QMessageBox::Ok, this);
            note.setObjectName(QStringLiteral("close_refused"));
            open_box_ = &note;
            note.exec();
            open_box_ = nullptr;
        }
        return;
    }
    QDialog::closeEvent(event);
}

void TfProcessing::watch_stop_signals() {
    const int fd = stop_signal_pipe();
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
        if (const int number = take_stop_signals(fd); number != 0) {
            stop_requested(number);
        }
    });
}

void TfProcessing::stop_requested(int signal_number) {
    if (stop_signal_ != 0) {
        return;  // already stopping
    }
    stop_signal_ = signal_number;
    Ttask_mark* running = task();
    if (running == nullptr || log_ended_) {
        // No task runs (none was made, or its end has been shown).
        quit_program(128 + signal_number);
        return;
    }
    // As Cancel answered Yes; a cancel also ends a pause.
    running->progress.cancel_requested.store(1);
    if (open_box_ != nullptr) {
        open_box_->done(QMessageBox::No);
    }
    // The tick that sees the task finished ends the program.
}

void TfProcessing::reject() {
    if (FormCloseQuery()) {
        QDialog::reject();
    }
}

void TfProcessing::keyPressEvent(QKeyEvent* event) {
    // Enter goes to the default button and Escape to the first cancelling
    // button, each only while that button is enabled.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                for (QPushButton* button : {bPause, bClose}) {
                    if (button->isDefault()) {
                        if (button->isEnabled()) {
                            button->click();
                        }
                        break;
                    }
                }
                return;
            case Qt::Key_Escape:
                for (QPushButton* button : {bCancel, bClose}) {
                    if (button->isEnabled()) {
                        button->click();
                        break;
                    }
                }
                return;
            default:
                break;
        }
    }
    QDialog::keyPressEvent(event);
}

void TfProcessing::cbShowLogClick() {
    if (cbShowLog->isChecked()) {
        mLog->setVisible(true);
        QTextCursor cursor = mLog->textCursor();
        cursor.movePosition(QTextCursor::End);
        mLog->setTextCursor(cursor);
        mLog->ensureCursorVisible();
        // The last lines are read from their start, not from their end.
        mLog->horizontalScrollBar()->setValue(0);
        // The designed height, or the one the user gave the log before.
        set_client_height(log_shown_height_ > 0 ? log_shown_height_
                                                : log_top + log_height + 8);
    } else {
        mLog->setVisible(false);
        set_client_height(log_top);
    }
}

void TfProcessing::tSecTimer() {}
