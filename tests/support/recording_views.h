// Windows without a toolkit for the wizard's core: each keeps the state of
// its controls as the forms build them (visible, enabled, unticked, every tab
// shown, Welcome active) and records every call the core makes. Ticking a
// check box runs the core's click handler, as the forms' framework does.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/processing_core.h"
#include "ui/core/processing_view.h"
#include "ui/core/wizard_core.h"
#include "ui/core/wizard_view.h"

// The state of one control. The defaults match a freshly built form: visible, enabled, unticked
// and not the default button. get() hands back these defaults for a control that no call has
// touched yet.
struct control_state {
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool is_default = false;
    std::wstring text;
    std::wstring hint;
    uint32_t colour = 0;
    std::vector<std::wstring> lines;  // a memo's lines
};

// Acts as the progress dialog. Every setter stores into controls. Only set_text, scroll_log and
// dismiss_box also append their name to calls, so count_calls sees just those three.
class recording_processing_view : public processing_view {
public:
    using pc = processing_control;
    // Stays null until recording_wizard_view::attach links it. While it is null, ticking cbShowLog
    // and resize_client reach no core.
    processing_core* core = nullptr;
    std::vector<std::string> calls;
    // Setters use operator[] of std::map, which inserts a default control_state on first use.
    // Setting one field of an untouched control therefore leaves its other fields at the form's
    // defaults.
    std::map<pc, control_state> controls;
    int progress = 0;
    // Both sizes start as the dialog is designed. resize_client keeps either one when it is given
    // a negative value.
    int width = processing_core::designed_width;
    int height = 277;
    int minimum_height = 0;
    // Holds -1 until the core calls set_height_limits.
    int maximum_height = -1;
    // The answers the questions get, in order; No when none is left.
    std::deque<bool> answers;
    // Runs while a question or note is on show.
    std::function<void()> while_asked;
    std::vector<std::string> boxes;  // the names of the questions and notes shown
    // Both hold the argument of the last close_dialog or end_program call, and 0 if that call
    // never came.
    int closed_with = 0;
    int ended_with = 0;
    // A single flag for every timer: the control passed to start_timer or stop_timer is ignored.
    bool timer_running = false;

    // Writes state directly, without going through set_checked. A test that ticks cbShowLog this
    // way does not run the core's handler.
    control_state& operator[](pc control) { return controls[control]; }
    std::vector<std::wstring>& log() { return controls[pc::mLog].lines; }

    // Replacing the text also drops any appended lines, so a memo holds either the new text or
    // lines appended after it.
    void set_text(pc control, const std::wstring& text) override {
        calls.push_back("set_text");
        controls[control].text = text;
        controls[control].lines.clear();
    }
    void set_enabled(pc control, bool enabled) override { controls[control].enabled = enabled; }
    bool is_enabled(pc control) const override { return get(control).enabled; }
    // The old and new values are compared before storing. The handler then runs only on a real
    // change: ticking a box that is already ticked runs nothing.
    void set_checked(pc control, bool checked) override {
        const bool changed = controls[control].checked != checked;
        controls[control].checked = checked;
        // The new value is stored before cbShowLogClick runs, so a handler that reads is_checked
        // sees the tick it is reacting to.
        if (changed && core != nullptr && control == pc::cbShowLog) {
            core->cbShowLogClick();
        }
    }
    bool is_checked(pc control) const override { return get(control).checked; }
    void set_visible(pc control, bool visible) override { controls[control].visible = visible; }
    void set_default(pc button, bool is_default) override {
        controls[button].is_default = is_default;
    }
    void set_progress(int percent) override { progress = percent; }
    void append_line(pc memo, const std::wstring& line) override {
        controls[memo].lines.push_back(line);
    }
    void scroll_log(log_scroll) override { calls.push_back("scroll_log"); }
    void set_height_limits(int minimum, int maximum) override {
        minimum_height = minimum;
        maximum_height = maximum;
    }
    // A resize reaches the core as the window's resize event does.
    void resize_client(int new_width, int new_height) override {
        width = new_width < 0 ? width : new_width;
        height = new_height < 0 ? height : new_height;
        if (core != nullptr) {
            core->resized(height);
        }
    }
    // The user drags the dialog's edge.
    void user_resizes(int new_height) {
        height = new_height;
        core->resized(height);
    }
    // The box's name is recorded, then while_asked runs, so a test can act while the question is
    // up. Answers are taken front first. With the queue empty the answer is false, which is No.
    bool ask_yes_no(const char* name, const std::wstring&, const std::wstring&) override {
        boxes.push_back(name);
        if (while_asked) {
            while_asked();
        }
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Recorded and hooked like a question, but it takes no answer from the queue.
    void show_message(const char* name, const std::wstring&, const std::wstring&) override {
        boxes.push_back(name);
        if (while_asked) {
            while_asked();
        }
    }
    void dismiss_box() override { calls.push_back("dismiss_box"); }
    void start_timer(pc, int) override { timer_running = true; }
    void stop_timer(pc) override { timer_running = false; }
    void close_dialog(int result) override { closed_with = result; }
    void end_program(int status) override { ended_with = status; }

    // Looks the control up without inserting it, so a const query leaves controls unchanged. The
    // result is a copy, not a reference.
    control_state get(pc control) const {
        const auto found = controls.find(control);
        return found == controls.end() ? control_state{} : found->second;
    }
    // Counts entries equal to the whole string, so "set_text" matches only itself and no longer
    // name.
    size_t count_calls(const std::string& call) const {
        size_t n = 0;
        for (const std::string& each : calls) {
            n += each == call ? 1 : 0;
        }
        return n;
    }
};

// Acts as the wizard window. record() stores calls as "<what> <control name>", for example "click
// X" or "show X". It keeps which tabs are shown and the list's rows, and it owns the progress
// dialog's view and the core built over it.
class recording_wizard_view : public wizard_view {
public:
    using wc = wizard_control;
    wizard_core* core = nullptr;
    std::vector<std::string> calls;
    std::map<wc, control_state> controls;
    // The constructor fills this for every page in wizard_pages. tab_visible and visible_tabs use
    // at(), so a control outside wizard_pages throws std::out_of_range.
    std::map<wc, bool> tabs;
    wc page = wc::tWelcome;
    std::vector<list_row> rows;
    // -1 means no entry has focus. fill_list resets it to -1.
    int32_t focused = -1;
    // Only the texts go here; the message names go into calls.
    std::vector<std::wstring> messages;
    std::wstring proposed_file;  // the name the last file dialog proposed
    recording_processing_view dialog_view;
    // Null until attach, so processing() must not be called before attach.
    std::unique_ptr<processing_core> dialog;
    // Runs while the progress dialog is on show; by default nothing.
    std::function<void()> while_processing;
    // Runs whenever the core lets pending input in.
    std::function<void()> on_messages;

    recording_wizard_view() {
        for (wc each : wizard_pages) {
            tabs[each] = true;
        }
    }
    // Connects the window to its core, and the progress dialog to the core's
    // task slot.
    void attach(wizard_core& wizard) {
        core = &wizard;
        dialog = std::make_unique<processing_core>(dialog_view, wizard.current_task);
        dialog_view.core = dialog.get();
        dialog->start();
    }

    // Like the dialog's operator[], this writes without running any click handler.
    control_state& operator[](wc control) { return controls[control]; }

    void set_active_page(wc shown) override {
        record("set_active_page", shown);
        page = shown;
    }
    wc active_page() const override { return page; }
    void set_tab_visible(wc shown, bool visible) override { tabs[shown] = visible; }
    bool tab_visible(wc shown) const override { return tabs.at(shown); }
    // Records "show X" or "hide X" as well as storing the new state.
    void set_visible(wc control, bool visible) override {
        record(visible ? "show" : "hide", control);
        controls[control].visible = visible;
    }
    void set_enabled(wc control, bool enabled) override { controls[control].enabled = enabled; }
    bool is_enabled(wc control) const override { return get(control).enabled; }
    // Only a real change on an attached window dispatches. CheckBox5 has its own handler.
    // CheckBox1, CheckBox2 and CheckBox3 share CheckBox2Click, which is told which box changed.
    // Other boxes only store the new state.
    void set_checked(wc control, bool checked) override {
        const bool changed = controls[control].checked != checked;
        controls[control].checked = checked;
        if (!changed || core == nullptr) {
            return;
        }
        if (control == wc::CheckBox5) {
            core->CheckBox5Click();
        } else if (control == wc::CheckBox1 || control == wc::CheckBox2 ||
                   control == wc::CheckBox3) {
            core->CheckBox2Click(control);
        }
    }
    bool is_checked(wc control) const override { return get(control).checked; }
    void set_text(wc control, const std::wstring& text) override {
        controls[control].text = text;
        controls[control].lines.clear();
    }
    void set_hint(wc control, const std::wstring& text) override { controls[control].hint = text; }
    void set_colour(wc control, uint32_t bgr) override { controls[control].colour = bgr; }
    void append_line(wc memo, const std::wstring& line) override {
        controls[memo].lines.push_back(line);
    }
    // Only recorded: no handler runs, so a test must call the core itself for the click's effect.
    void click(wc button) override { record("click", button); }
    void focus(wc control) override { record("focus", control); }
    // An empty fill is recorded as "empty_list", so tests can tell a cleared list from a filled
    // one.
    void fill_list(const std::vector<list_row>& filled) override {
        calls.push_back(filled.empty() ? "empty_list" : "fill_list");
        rows = filled;
        focused = -1;
    }
    int32_t focused_entry() const override { return focused; }
    // Focus is stored first, then the core gets the list's selection event for that entry, as a
    // user's click would send it.
    void focus_entry(int32_t entry) override {
        focused = entry;
        if (core != nullptr) {
            core->ListView1SelectItem(true, entry, true);
        }
    }
    // Records which dialog was shown and keeps the proposed name. The answer is always
    // "chosen.txt", so the dialog can never be cancelled here.
    std::wstring run_file_dialog(file_dialog shown, const std::wstring& proposed) override {
        calls.push_back(shown == file_dialog::SaveTextFileDialog1 ? "SaveTextFileDialog1"
                                                                  : "OpenTextFileDialog1");
        proposed_file = proposed;
        return L"chosen.txt";
    }
    void process_messages() override {
        if (on_messages) {
            on_messages();
        }
    }
    // The message kind is ignored; only the name and the text are kept.
    void show_message(message_kind, const char* name, const std::wstring& text) override {
        calls.push_back(std::string("message ") + name);
        messages.push_back(text);
    }
    processing_core& processing() override { return *dialog; }
    // Whatever the test needs to happen while the dialog is on show runs inside this call. The
    // dialog counts as closed once the call returns.
    void show_processing() override {
        calls.push_back("show_processing");
        if (while_processing) {
            while_processing();
        }
    }
    void close_window() override { calls.push_back("close_window"); }

    control_state get(wc control) const {
        const auto found = controls.find(control);
        return found == controls.end() ? control_state{} : found->second;
    }
    // Returns the shown pages in wizard_pages order, not in the order they were made visible.
    std::vector<wc> visible_tabs() const {
        std::vector<wc> shown;
        for (wc each : wizard_pages) {
            if (tabs.at(each)) {
                shown.push_back(each);
            }
        }
        return shown;
    }
    // The list row whose name column is `name`; -1 when none.
    int32_t entry_named(const std::wstring& name) const {
        for (const list_row& row : rows) {
            // A row needs at least six columns, and column 5 holds its name. The result is the
            // row's entry field, not its position in rows.
            if (row.columns.size() > 5 && row.columns[5] == name) {
                return row.entry;
            }
        }
        return -1;
    }
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& each : calls) {
            n += each == call ? 1 : 0;
        }
        return n;
    }

private:
    // Builds the call as the action, a space and control_name of the control.
    void record(const char* what, wc control) {
        calls.push_back(std::string(what) + ' ' + control_name(control));
    }
};
