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

#include "engine/task_mark.h"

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

    const std::unique_ptr<Ttask_mark>& current_task_;
};
