// Drives the wizard and its progress dialog the way a user does: clicks on
// buttons, rows and tabs, keys, and answers to the question box.
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/processing.h"
#include "ui/wizard.h"

namespace wizard_driver {

// The wizard window and its dialog, made as the program makes them.
struct program {
    program();
    ~program();
    std::unique_ptr<TfWizzard> wizard;
    std::unique_ptr<TfProcessing> dialog;
};

// Test images, made once per test program in a directory whose name holds a
// blank.
struct images {
    std::string dir;
    std::string fat32;  // FAT32 with the clusters `bad_clusters` marked bad
    std::string fat16;  // FAT16
    std::vector<int64_t> bad_clusters;
};
images make_images(const std::string& stem);
// The name the catalogue lists an image under (its path and a slash).
QString listed_name(const std::string& image);

void click(QWidget* widget);
void click_row(TfWizzard& wizard, QTreeWidgetItem* item);
void double_click_row(TfWizzard& wizard, QTreeWidgetItem* item);
void click_empty_list_space(TfWizzard& wizard);
void click_tab(TfWizzard& wizard, QWidget* page);
// The list row whose Guid column shows this name, or none.
QTreeWidgetItem* row_named(TfWizzard& wizard, const QString& name);
// Captions of the visible tabs, in order.
QStringList visible_tabs(TfWizzard& wizard);
// The background colour of the bar as 0xRRGGBB.
unsigned bar_rgb(TfWizzard& wizard);
QStringList memo_lines(const QPlainTextEdit& memo);

// Goes Welcome -> Select volume -> the image's row -> Select task -> Do action.
bool walk_to_action(TfWizzard& wizard, const QString& volume_name);

// Clicks the action button and runs `steps` while the modal dialog is shown.
// When the steps leave the dialog open (a failed check), the task is cancelled,
// waited for and the dialog closed, so that a failure never hangs the program.
void run_action(program& p, const std::function<void(TfProcessing&)>& steps);

// What the abort question looked like, and the answer to give.
struct question {
    bool yes = false;
    bool seen = false;
    QString title;
    QString text;
    bool no_is_default = false;
    bool has_yes_and_no = false;
};
// Answers the next message box that comes up; `q` must outlive the answer.
void answer_next_question(question& q);

// Waits until the dialog shows its finished state.
bool wait_finished(TfProcessing& dialog);

// Whether loop devices and mounts can be made here (root), with the reason
// to skip when not.
bool has_root(QString& why_not);

// A FAT file system served by fusefat from a device, mounted read-write at
// a folder until the object goes (unless unmounted before).
class fuse_mount {
public:
    fuse_mount(const std::string& device, const std::string& mount_point);
    ~fuse_mount();
    fuse_mount(const fuse_mount&) = delete;
    fuse_mount& operator=(const fuse_mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Whether the mount point is still in the mount table.
    bool still_mounted() const;

private:
    std::string mount_point_;
    std::string error_;
    bool mounted_ = false;
};
// Why fusefat mounts cannot be made here; empty when they can.
QString fuse_missing();

// Answers the next message box with its default (OK) button and records its
// text; `text` must outlive the answer.
void close_next_message(QString& text);

}  // namespace wizard_driver
