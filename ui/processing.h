// The progress dialog: follows a task, pauses, continues or cancels it, and
// shows the task log.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "task/task_mark.h"
#include "ui/core/processing_core.h"
#include "ui/core/processing_view.h"

class QMessageBox;

class TfProcessing : public QDialog, public processing_view {
    Q_OBJECT
public:
    static constexpr int log_top = processing_core::log_top;
    static constexpr int log_height = processing_core::log_height;
    static constexpr int designed_width = processing_core::designed_width;

    // `current_task` is the wizard's slot for the task it created last; the
    // dialog reads it for as long as it lives.
    TfProcessing(QWidget* owner, const std::unique_ptr<Ttask_mark>& current_task);
    ~TfProcessing() override;

    QLabel* Label1;
    QLabel* lProcess;
    QLabel* Label2;
    QProgressBar* pProcess;
    QPushButton* bPause;
    QPushButton* bCancel;
    QPushButton* bClose;
    QCheckBox* cbShowLog;
    QPlainTextEdit* mLog;
    QTimer* tProcessHook;
    QTimer* tSec;

    // Appends one task-log line to the view; runs on the user-interface thread.
    void append_log_line(const QString& line);

    // The dialog's state and handlers; the dialog is its view.
    processing_core core;

    // The debug trace of the last task, for a bug report (the log view's
    // context menu copies it).
    QStringList trace_lines() const;

    // A stop signal (SIGINT, SIGTERM, SIGHUP) ends the program: a running task
    // is cancelled as the Cancel button does, and the program ends once the
    // worker has written back what it changed. Watches the stop-signal pipe.
    void watch_stop_signals();
    void stop_requested(int signal_number);
    // Ends the program with the exit status (128 + the signal's number).
    std::function<void(int)> quit_program;

public slots:
    void FormShow();
    bool FormCloseQuery();
    void tProcessHookTimer();
    void bPauseClick();
    void bCancelClick();
    void bCloseClick();
    void cbShowLogClick();
    void tSecTimer();

    // The view the core drives.
    void set_text(processing_control control, const std::wstring& text) override;
    void set_enabled(processing_control control, bool enabled) override;
    bool is_enabled(processing_control control) const override;
    void set_checked(processing_control control, bool checked) override;
    bool is_checked(processing_control control) const override;
    void set_visible(processing_control control, bool visible) override;
    void set_default(processing_control button, bool is_default) override;
    void set_progress(int percent) override;
    void append_line(processing_control memo, const std::wstring& line) override;
    void scroll_log(log_scroll where) override;
    void set_height_limits(int minimum, int maximum) override;
    void resize_client(int width, int height) override;
    bool ask_yes_no(const char* name, const std::wstring& title, const std::wstring& text) override;
    void show_message(const char* name, const std::wstring& title,
                      const std::wstring& text) override;
    void dismiss_box() override;
    void start_timer(processing_control timer, int interval_ms) override;
    void stop_timer(processing_control timer) override;
    void close_dialog(int result) override;
    void end_program(int status) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    QWidget* widget(processing_control control) const;
    void show_log_menu(const QPoint& at);

    // The box the dialog shows (the abort question, the note that a running
    // task keeps it open), so that a stop signal can answer it.
    QMessageBox* open_box_ = nullptr;
    std::vector<QFrame*> bars_;  // the decorative bars across the dialog
};
