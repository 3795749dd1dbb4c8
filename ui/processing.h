// The progress dialog: follows a task, pauses, continues or cancels it, and
// shows the task log.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "task/task_mark.h"

class debug_capture;

class TfProcessing : public QDialog {
    Q_OBJECT
  public:
    static constexpr int log_top = 128;
    static constexpr int log_height = 145;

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
};
