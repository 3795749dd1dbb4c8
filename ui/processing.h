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

class debug_capture;
class QMessageBox;

class TfProcessing : public QDialog {
    Q_OBJECT
  public:
    static constexpr int log_top = 128;
    static constexpr int log_height = 145;
    static constexpr int designed_width = 393;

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

    // The next show starts the task: FormShow runs for that show only, not
    // when the window is shown again after it was minimised.
    void start_on_show();
    // A line the log ends with when the task is done (before the reason of a
    // failure; not after a user's cancel, whose count line comes last).
    QString closing_note;
    // The debug trace of the last task, for a bug report (the log view's
    // context menu copies it).
    QStringList trace_lines;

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

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

  private:
    Ttask_mark* task() const { return current_task_.get(); }
    void set_client_height(int height);
    // Ends the log of a finished task with the closing note and, for a
    // failure, the reason; once per task.
    void end_log(const Ttask_mark& finished);
    void show_log_menu(const QPoint& at);

    const std::unique_ptr<Ttask_mark>& current_task_;
    bool start_pending_ = false;
    // Watches the debug output while the task runs.
    std::unique_ptr<debug_capture> capture_;
    bool log_ended_ = true;
    // The height the user gave the dialog while the log was shown; 0 for the
    // designed one.
    int log_shown_height_ = 0;
    bool sizing_ = false;  // the dialog sizes itself; no user's resize
    // The box the dialog shows (the abort question, the note that a running
    // task keeps it open), so that a stop signal can answer it.
    QMessageBox* open_box_ = nullptr;
    int stop_signal_ = 0;
    std::vector<QFrame*> bars_;  // the decorative bars across the dialog
};
