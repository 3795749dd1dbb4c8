/*
 * A Qt dialog that shows a running task's progress and log, with its controls at the places the
 * processing form description gives. It forwards its events, timers, keys and close requests to
 * its processing core, and it carries out the view operations that core drives by mapping each
 * processing_control to a widget. The task log reaches it through a process-wide hook: the
 * constructor registers this dialog as the owner of log lines, and the destructor withdraws that
 * only while it is still the owner. Stop signals arrive through a pipe that a socket notifier
 * watches.
 */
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
#include "ui/core/debug_capture.h"
#include "ui/core/form_description.h"
#include "ui/framework.h"

namespace {

// The dialog whose log view receives the task log's lines.
std::atomic<TfProcessing*> log_view_owner{nullptr};

// Hands a finished line to the log view. A line finished on a worker thread is
// delivered on the user-interface thread, and the worker waits until the view
// has it, so lines keep their order.
void append_to_log_view(const char16_t* text, int32_t length) {
    TfProcessing* dialog = log_view_owner.load();
    // With no registered dialog the line is dropped.
    if (dialog == nullptr) {
        return;
    }
    const QString line(reinterpret_cast<const QChar*>(text), length);
    // The blocking queued call is used only off the dialog's thread, because blocking on the
    // thread that would have to run the call could never return.
    if (QThread::currentThread() == dialog->thread()) {
        dialog->append_log_line(line);
    } else {
        QMetaObject::invokeMethod(
            dialog, [dialog, line] { dialog->append_log_line(line); },
            Qt::BlockingQueuedConnection);
    }
}

QRect place_of(const form_control& row) {
    return QRect(row.place.x, row.place.y, row.place.width, row.place.height);
}

QLabel* make_step_label(QWidget* parent, const char* name) {
    const form_control& row = processing_form_control(name);
    auto* label = new QLabel(QString::fromWCharArray(row.caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place_of(row));
    label->setAlignment(Qt::AlignCenter);
    // The label paints no background of its own, so the dialog's colour shows around its text.
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* name) {
    const form_control& row = processing_form_control(name);
    auto* button = new QPushButton(QString::fromWCharArray(row.caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place_of(row));
    // Focus alone makes no button the default; the constructor makes bPause the only default.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TfProcessing::TfProcessing(QWidget* owner, const std::unique_ptr<Ttask_mark>& current_task)
    : QDialog(owner), core(*this, current_task) {
    setObjectName(QStringLiteral("fProcessing"));
    // CustomizeWindowHint keeps only the listed decorations: title, system menu and close button,
    // with no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Processing"));
    setFont(form_font("Tahoma", 11));
    setSizeGripEnabled(true);
    setModal(true);
    // The controls stand where they were designed; only the log grows with
    // the dialog.
    setMinimumWidth(designed_width);
    // Width starts at the designed width, which is also the minimum; height starts at 277 until
    // the core sets its own limits.
    resize(designed_width, 277);

    // Three full-width bars two pixels tall at y 8, 44 and 120; resizeEvent stretches them with
    // the dialog.
    for (int y : {8, 44, 120}) {
        bars_.push_back(make_bar(this, 0, y, designed_width, 2));
    }

    Label1 = make_step_label(this, "Label1");
    lProcess = make_step_label(this, "lProcess");
    Label2 = make_step_label(this, "Label2");

    pProcess = new QProgressBar(this);
    pProcess->setObjectName(QStringLiteral("pProcess"));
    pProcess->setGeometry(place_of(processing_form_control("pProcess")));
    // With range 0 to 100 and value 100 the bar shows full until the core sets a percentage
    // through set_progress.
    pProcess->setRange(0, 100);
    pProcess->setValue(100);
    pProcess->setTextVisible(false);
    // progress_colour 50274 is 0xC462, so the chunk is red 0x62, green 0xC4 and blue 0; the style
    // sheet replaces the native look so that this colour applies.
    const QColor fill = colour_from_bgr(progress_colour);
    pProcess->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #a0a0a0; background: #f0f0f0; }"
                       "QProgressBar::chunk { background-color: %1; }")
            .arg(fill.name()));

    bPause = make_button(this, "bPause");
    // Enter is caught in keyPressEvent and handed to core.enter_pressed, so being the default
    // mostly marks bPause visually.
    bPause->setDefault(true);
    bCancel = make_button(this, "bCancel");
    bClose = make_button(this, "bClose");

    const form_control& show_log = processing_form_control("cbShowLog");
    cbShowLog = new QCheckBox(QString::fromWCharArray(show_log.caption), this);
    cbShowLog->setObjectName(QStringLiteral("cbShowLog"));
    cbShowLog->setGeometry(place_of(show_log));
    // Neither the check box nor the log takes keyboard focus, so focus and tabbing stay on the
    // three buttons.
    cbShowLog->setFocusPolicy(Qt::NoFocus);

    mLog = new QPlainTextEdit(this);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setGeometry(place_of(processing_form_control("mLog")));
    mLog->setReadOnly(true);
    // Lines wrap at the log's width, long paths anywhere, so that no line is
    // cut at the right edge whatever the dialog's width.
    mLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setFocusPolicy(Qt::NoFocus);
    mLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mLog, &QPlainTextEdit::customContextMenuRequested, this, &TfProcessing::show_log_menu);

    // Tab moves from bCancel to bPause to bClose.
    setTabOrder(bCancel, bPause);
    setTabOrder(bPause, bClose);

    connect(bPause, &QPushButton::clicked, this, &TfProcessing::bPauseClick);
    connect(bCancel, &QPushButton::clicked, this, &TfProcessing::bCancelClick);
    connect(bClose, &QPushButton::clicked, this, &TfProcessing::bCloseClick);
    // toggled fires for the user's click and for a setChecked call alike, so cbShowLogClick runs
    // either way; the new state the signal carries is ignored.
    connect(cbShowLog, &QCheckBox::toggled, this, [this](bool) { cbShowLogClick(); });

    // Both timers are created without an interval; start_timer sets one each time it starts them.
    tProcessHook = new QTimer(this);
    connect(tProcessHook, &QTimer::timeout, this, &TfProcessing::tProcessHookTimer);
    tSec = new QTimer(this);
    connect(tSec, &QTimer::timeout, this, &TfProcessing::tSecTimer);

    // Registered before core.start, so the log view is in place for any line logged from then on;
    // quit_program ends the application's event loop with the given status.
    log_view_owner.store(this);
    log_view_append = append_to_log_view;
    quit_program = [](int status) { QCoreApplication::exit(status); };
    core.start();
}

TfProcessing::~TfProcessing() {
    // The hook timer is stopped first, before the log hook is withdrawn.
    tProcessHook->stop();
    TfProcessing* self = this;
    // The compare-exchange clears the owner and the append hook only when this dialog is still the
    // registered owner, so a newer dialog's registration survives.
    if (log_view_owner.compare_exchange_strong(self, nullptr)) {
        log_view_append = nullptr;
    }
}

void TfProcessing::append_log_line(const QString& line) {
    core.append_log_line(line.toStdWString());
}

QStringList TfProcessing::trace_lines() const {
    QStringList lines;
    for (const std::string& line : core.trace_lines) {
        lines << QString::fromStdString(line);
    }
    return lines;
}

void TfProcessing::show_log_menu(const QPoint& at) {
    QMenu* menu = mLog->createStandardContextMenu(at);
    // popup does not block, so WA_DeleteOnClose is what disposes of the menu once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy_trace = menu->addAction(QStringLiteral("Copy log and diagnostic trace"));
    // Greyed out while the core has collected no trace line.
    copy_trace->setEnabled(!core.trace_lines.empty());
    connect(copy_trace, &QAction::triggered, this, [this] {
        // The clipboard gets the log's text, a blank line, a heading, the trace lines one per line
        // and a closing newline.
        QApplication::clipboard()->setText(mLog->toPlainText() +
                                           QStringLiteral("\n\nDiagnostic trace:\n") +
                                           trace_lines().join(QLatin1Char('\n')) + '\n');
    });
    menu->popup(mLog->viewport()->mapToGlobal(at));
}

void TfProcessing::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    for (QFrame* bar : bars_) {
        bar->resize(width(), bar->height());
    }
    // The log keeps its top at log_top with 8-pixel margins left, right and below; its height is
    // clamped to zero when the dialog is shorter than log_top + 8, and the core then learns the
    // new height.
    mLog->setGeometry(8, log_top, width() - 16, std::max(height() - log_top - 8, 0));
    core.resized(height());
}

void TfProcessing::showEvent(QShowEvent* event) {
    // The core learns whether the window system raised the show before the base class handles it.
    core.shown(event->spontaneous());
    QDialog::showEvent(event);
}

void TfProcessing::FormShow() {
    core.FormShow();
}

void TfProcessing::tProcessHookTimer() {
    core.tProcessHookTimer();
}

void TfProcessing::bPauseClick() {
    core.bPauseClick();
}

void TfProcessing::bCancelClick() {
    core.bCancelClick();
}

void TfProcessing::bCloseClick() {
    core.bCloseClick();
}

bool TfProcessing::FormCloseQuery() {
    return core.FormCloseQuery();
}

void TfProcessing::closeEvent(QCloseEvent* event) {
    // A close from the title bar is refused unless the core's close_requested agrees.
    if (!core.close_requested()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfProcessing::watch_stop_signals() {
    const int fd = stop_signal_pipe();
    // A negative descriptor means there is no stop-signal pipe, and nothing is watched.
    if (fd < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
        // A zero from take_stop_signals is ignored; any other number goes to the core as the
        // stopping signal.
        if (const int number = take_stop_signals(fd); number != 0) {
            stop_requested(number);
        }
    });
}

void TfProcessing::stop_requested(int signal_number) {
    core.stop_requested(signal_number);
}

void TfProcessing::reject() {
    // Reject paths that do not pass through keyPressEvent close the dialog only when the core's
    // FormCloseQuery allows it.
    if (core.FormCloseQuery()) {
        QDialog::reject();
    }
}

void TfProcessing::keyPressEvent(QKeyEvent* event) {
    // Enter goes to the default button and Escape to the first cancelling
    // button, each only while that button is enabled.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter: core.enter_pressed(); return;
            case Qt::Key_Escape: core.escape_pressed(); return;
            default: break;
        }
    }
    QDialog::keyPressEvent(event);
}

void TfProcessing::cbShowLogClick() {
    core.cbShowLogClick();
}

void TfProcessing::tSecTimer() {
    core.tSecTimer();
}

// ---------------------------------------------------------------------------
// The view the core drives

QWidget* TfProcessing::widget(processing_control control) const {
    using pc = processing_control;
    // The two timers are not widgets and map to null.
    switch (control) {
        case pc::fProcessing: return const_cast<TfProcessing*>(this);
        case pc::Label1: return Label1;
        case pc::lProcess: return lProcess;
        case pc::Label2: return Label2;
        case pc::pProcess: return pProcess;
        case pc::bPause: return bPause;
        case pc::bCancel: return bCancel;
        case pc::bClose: return bClose;
        case pc::cbShowLog: return cbShowLog;
        case pc::mLog: return mLog;
        case pc::tProcessHook:
        case pc::tSec: return nullptr;
    }
    return nullptr;
}

void TfProcessing::set_text(processing_control control, const std::wstring& text) {
    QWidget* target = widget(control);
    const QString shown = QString::fromStdWString(text);
    // Tried in order memo, label, button; the dialog itself, or a null widget, fails all three and
    // sets the window title.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
        memo->setPlainText(shown);
    } else if (auto* label = qobject_cast<QLabel*>(target)) {
        label->setText(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        button->setText(shown);
    } else {
        setWindowTitle(shown);
    }
}

void TfProcessing::set_enabled(processing_control control, bool enabled) {
    widget(control)->setEnabled(enabled);
}

bool TfProcessing::is_enabled(processing_control control) const {
    return widget(control)->isEnabled();
}

void TfProcessing::set_checked(processing_control control, bool checked) {
    // The cast assumes the control is a check box, as cbShowLog is.
    static_cast<QCheckBox*>(widget(control))->setChecked(checked);
}

bool TfProcessing::is_checked(processing_control control) const {
    return static_cast<QCheckBox*>(widget(control))->isChecked();
}

void TfProcessing::set_visible(processing_control control, bool visible) {
    widget(control)->setVisible(visible);
}

void TfProcessing::set_default(processing_control button, bool is_default) {
    // The cast assumes the control is a push button.
    static_cast<QPushButton*>(widget(button))->setDefault(is_default);
}

void TfProcessing::set_progress(int percent) {
    pProcess->setValue(percent);
}

void TfProcessing::append_line(processing_control memo, const std::wstring& line) {
    static_cast<QPlainTextEdit*>(widget(memo))->appendPlainText(QString::fromStdWString(line));
}

void TfProcessing::scroll_log(log_scroll where) {
    // For last_line the cursor moves to the end of the text and is scrolled into view; any other
    // value keeps the vertical position.
    if (where == log_scroll::last_line) {
        QTextCursor cursor = mLog->textCursor();
        cursor.movePosition(QTextCursor::End);
        mLog->setTextCursor(cursor);
        mLog->ensureCursorVisible();
    }
    // The last lines are read from their start, not from their end.
    mLog->horizontalScrollBar()->setValue(0);
}

void TfProcessing::set_height_limits(int minimum, int maximum) {
    setMinimumHeight(minimum);
    // A negative maximum lifts the height limit.
    setMaximumHeight(maximum < 0 ? QWIDGETSIZE_MAX : maximum);
}

void TfProcessing::resize_client(int new_width, int new_height) {
    // A negative width or height keeps that dimension as it is.
    resize(new_width < 0 ? width() : new_width, new_height < 0 ? height() : new_height);
}

bool TfProcessing::ask_yes_no(const char* name, const std::wstring& title,
                              const std::wstring& text) {
    QMessageBox question(QMessageBox::Question, QString::fromStdWString(title),
                         QString::fromStdWString(text), QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName(QString::fromLatin1(name));
    // No is both the default and the escape answer, so Enter or Escape in the box answers no.
    question.setDefaultButton(QMessageBox::No);
    question.setEscapeButton(QMessageBox::No);
    question.raise();
    question.activateWindow();
    // open_box_ points at this stack box only while its exec runs, so dismiss_box can end it; it
    // is cleared as soon as exec returns.
    open_box_ = &question;
    const int answer = question.exec();
    open_box_ = nullptr;
    return answer == QMessageBox::Yes;
}

void TfProcessing::show_message(const char* name, const std::wstring& title,
                                const std::wstring& text) {
    QMessageBox note(QMessageBox::Information, QString::fromStdWString(title),
                     QString::fromStdWString(text), QMessageBox::Ok, this);
    note.setObjectName(QString::fromLatin1(name));
    open_box_ = &note;
    note.exec();
    open_box_ = nullptr;
}

void TfProcessing::dismiss_box() {
    if (open_box_ != nullptr) {
        // Ends the running exec with No: ask_yes_no then returns false, and show_message simply
        // returns.
        open_box_->done(QMessageBox::No);
    }
}

void TfProcessing::start_timer(processing_control timer, int interval_ms) {
    // Any control other than tSec selects tProcessHook.
    QTimer* which = timer == processing_control::tSec ? tSec : tProcessHook;
    which->setInterval(interval_ms);
    which->start();
}

void TfProcessing::stop_timer(processing_control timer) {
    (timer == processing_control::tSec ? tSec : tProcessHook)->stop();
}

void TfProcessing::close_dialog(int result) {
    // done closes the modal dialog with this result and ends its exec.
    done(result);
}

void TfProcessing::end_program(int status) {
    quit_program(status);
}
