// Start-up, navigation and the volume pages, driven by clicks.
#include <QHeaderView>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "engine/task_log.h"
#include "tests/support/fat_image.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

// Records whether the waiting panel was on show when the catalogue wrote its
// first log line, that is, while the list was being loaded.
TfWizzard* watched_wizard = nullptr;
int lines_while_loading = 0;
int lines_with_panel = 0;
int32_t watching_sink(const char16_t*, int32_t length) {
    if (length > 0 && watched_wizard != nullptr) {
        ++lines_while_loading;
        if (watched_wizard->Panel2->isVisible() && !watched_wizard->ListView1->isEnabled()) {
            ++lines_with_panel;
        }
    }
    return 0;
}

constexpr unsigned green = 0x65CA00;  // red 101, green 202, blue 0
constexpr unsigned grey = 0x808080;

}  // namespace

class WizardPages : public QObject {
    Q_OBJECT

private:
    images made;
    QString fat32_name;
    QString fat16_name;
    // Two volumes whose root paths differ only in case.
    std::string upper;
    std::string lower;

private slots:
    void initTestCase() {
        made = make_images("ui_pages");
        fat32_name = listed_name(made.fat32);
        fat16_name = listed_name(made.fat16);
        upper = made.dir + "/USB.img";
        lower = made.dir + "/usb.img";
        for (const std::string& image : {upper, lower}) {
            QCOMPARE(
                fat_image::run("mkfs.fat -F 16 -C " + fat_image::quote(image) + " 20000").status,
                0);
        }
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString(),
                              QString::fromStdString(made.fat16).toStdWString(),
                              QString::fromStdString(upper).toStdWString(),
                              QString::fromStdString(lower).toStdWString()});
    }

    void start_state() {
        program p;
        TfWizzard& w = *p.wizard;
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane for FAT32 v2.47"));
        QCOMPARE(w.PageControl1->currentWidget(), w.tWelcome);
        QVERIFY(w.bNext->isVisible());
        QVERIFY(w.bNext->isEnabled());
        QCOMPARE(bar_rgb(w), green);
        QVERIFY(!w.bBack->isVisible());
        QVERIFY(!w.bRefresh->isVisible());
        QVERIFY(!w.bClose->isVisible());
        QCOMPARE(visible_tabs(w), (QStringList{"Welcome", "Select volume"}));
        QCOMPARE(w.catalogue[0].selected, -1);
        QCOMPARE(w.size(), QSize(594, 376));
    }

    // The first entry loads the list behind the waiting panel; leaving and
    // coming back keeps it; Refresh loads it again.
    void list_loads_once() {
        program p;
        TfWizzard& w = *p.wizard;
        const line_sink_fn saved = line_sink;
        watched_wizard = &w;
        lines_while_loading = lines_with_panel = 0;
        line_sink = watching_sink;
        click(w.bNext);
        line_sink = saved;
        watched_wizard = nullptr;

        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        QVERIFY(lines_while_loading > 0);
        QCOMPARE(lines_with_panel, lines_while_loading);
        QVERIFY(!w.Panel2->isVisible());
        QVERIFY(w.ListView1->isEnabled());
        QVERIFY(w.bBack->isVisible());
        QVERIFY(w.bRefresh->isVisible());
        QVERIFY(!w.bNext->isEnabled());
        QCOMPARE(bar_rgb(w), grey);
        QTreeWidgetItem* row = row_named(w, fat32_name);
        QVERIFY(row != nullptr);
        QVERIFY(row_named(w, fat16_name) != nullptr);
        row->setData(0, Qt::UserRole + 1, QStringLiteral("seen"));

        click(w.bBack);
        QCOMPARE(w.PageControl1->currentWidget(), w.tWelcome);
        click(w.bNext);
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        QCOMPARE(row_named(w, fat32_name)->data(0, Qt::UserRole + 1).toString(),
                 QStringLiteral("seen"));

        click(w.bRefresh);
        QVERIFY(row_named(w, fat32_name) != nullptr);
        QVERIFY(row_named(w, fat32_name)->data(0, Qt::UserRole + 1).isNull());
    }

    // One row per root directory (compared exactly: paths that differ only in
    // case are two volumes), sorted by it, each tagged with its entry.
    void list_rows() {
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        QStringList roots;
        for (int row = 0; row < w.ListView1->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = w.ListView1->topLevelItem(row);
            QVERIFY2(!roots.contains(item->text(0), Qt::CaseSensitive), qPrintable(item->text(0)));
            roots << item->text(0);
            const uint32_t tag = item->data(0, Qt::UserRole).toUInt();
            QCOMPARE(tag & 0x5000u, 0x5000u);
            const RT_P_INFO& entry = w.catalogue[tag & 0xFFF];
            QCOMPARE(item->text(5), QString::fromStdWString(entry.volume_name));
        }
        QStringList sorted = roots;
        sorted.sort(Qt::CaseSensitive);
        QCOMPARE(roots, sorted);

        QTreeWidgetItem* row = row_named(w, fat32_name);
        QVERIFY(row != nullptr);
        QCOMPARE(row->text(1), QStringLiteral("TESTVOL32"));
        QCOMPARE(row->text(2), QStringLiteral("FAT32"));
        QCOMPARE(row->text(3), QStringLiteral("0001-ABCD"));
        QCOMPARE(row_named(w, fat16_name)->text(2), QStringLiteral("FAT"));
        QVERIFY(row_named(w, listed_name(upper)) != nullptr);
        QVERIFY(row_named(w, listed_name(lower)) != nullptr);
        // Images that are neither mounted nor read-only have an empty state;
        // the state column is shown right after the root.
        QCOMPARE(row->text(TfWizzard::state_column), QString());
        QCOMPARE(w.ListView1->header()->visualIndex(TfWizzard::state_column), 1);
    }

    // Which rows a user may pick: only FAT32 enables Next and shows the
    // Select task tab; clicking empty space takes the choice back.
    void selecting_rows() {
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        const QStringList three_tabs{"Welcome", "Select volume", "Select task"};
        const QStringList two_tabs{"Welcome", "Select volume"};
        struct step {
            const char* what;
            QString row;  // empty: click below the rows
            bool next;
        };
        const step steps[] = {
            {"FAT32 row", fat32_name, true},
            {"FAT16 row", fat16_name, false},
            {"FAT32 row again", fat32_name, true},
            {"empty space", QString(), false},
        };
        for (const step& s : steps) {
            if (s.row.isEmpty()) {
                click_empty_list_space(w);
            } else {
                QTreeWidgetItem* item = row_named(w, s.row);
                QVERIFY(item != nullptr);
                click_row(w, item);
            }
            QVERIFY2(w.bNext->isEnabled() == s.next, s.what);
            QVERIFY2(bar_rgb(w) == (s.next ? green : grey), s.what);
            QVERIFY2(visible_tabs(w) == (s.next ? three_tabs : two_tabs), s.what);
            QVERIFY2(w.CheckBox5->isChecked() == s.next, s.what);
            if (s.next) {
                const uint32_t tag = row_named(w, s.row)->data(0, Qt::UserRole).toUInt();
                QVERIFY2(w.catalogue[0].selected == static_cast<int32_t>(tag & 0xFFF), s.what);
            } else {
                QVERIFY2(w.catalogue[0].selected == -1, s.what);
            }
        }
    }

    void double_click() {
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        double_click_row(w, row_named(w, fat16_name));
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        double_click_row(w, row_named(w, fat32_name));
        QCOMPARE(w.PageControl1->currentWidget(), w.tSelect);
    }

    // The information page of a known image, and the option rule.
    void information_page() {
        const std::vector<uint32_t> fat_before = fat_image::read_fat(made.fat32);
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        click_row(w, row_named(w, fat32_name));
        // While the count runs the waiting panel is up and the tabs take no input.
        bool panel_seen = false;
        bool tabs_enabled_while_counting = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (w.Panel3->isVisible()) {
                panel_seen = true;
                tabs_enabled_while_counting |= w.PageControl1->tabBar()->isEnabled();
            }
        });
        watch.start(0);
        click(w.bNext);
        watch.stop();
        QCOMPARE(w.PageControl1->currentWidget(), w.tSelect);
        QVERIFY(panel_seen);
        QVERIFY(!tabs_enabled_while_counting);
        QVERIFY(w.PageControl1->tabBar()->isEnabled());

        const QStringList lines = memo_lines(*w.m_info);
        QVERIFY2(lines.size() >= 7, qPrintable(lines.join('|')));
        QCOMPARE(lines[0], QStringLiteral("Root directory: ") + fat32_name);
        QCOMPARE(lines[1], QStringLiteral("Label: TESTVOL32"));
        QCOMPARE(lines[2], QStringLiteral("File system: FAT32"));
        QCOMPARE(lines[3], QStringLiteral("Serial number: 0001-ABCD"));
        QCOMPARE(lines[4], QStringLiteral("Mount point: ") + fat32_name);
        QVERIFY(lines[5].startsWith(QStringLiteral("Storage device: ")));
        // 40000 KiB: 39 whole MiB, 0.038 GiB.
        QCOMPARE(lines[lines.size() - 3],
                 QStringLiteral("Volume size: 40960000 bytes (40000 kB, 39 MB, 0.04 GB)"));
        QCOMPARE(lines[lines.size() - 2], QStringLiteral("Mounted: no"));
        // Counted read-only; the image is not changed.
        QCOMPARE(lines.last(),
                 QStringLiteral("Clusters marked bad: %1").arg(made.bad_clusters.size()));
        QVERIFY(!w.Panel3->isVisible());
        QCOMPARE(fat_image::read_fat(made.fat32), fat_before);
        QCOMPARE(w.current_volume, &w.catalogue[w.catalogue[0].selected]);

        QVERIFY(w.CheckBox1->isChecked());
        QVERIFY(!w.CheckBox2->isChecked());
        QVERIFY(!w.CheckBox3->isChecked());
        QVERIFY(!w.CheckBox1->isEnabled());
        QVERIFY(w.bNext->isEnabled());
        QCOMPARE(bar_rgb(w), green);
        QCOMPARE(visible_tabs(w),
                 (QStringList{"Welcome", "Select volume", "Select task", "Do action"}));

        // Ticking another option from code still leaves only the first in effect.
        w.CheckBox2->setChecked(true);
        QVERIFY(w.CheckBox1->isChecked());
        QVERIFY(!w.CheckBox2->isChecked());
        QVERIFY(!visible_tabs(w).contains(QStringLiteral("Manage clusters")));
    }

    // Next and Back through the visible pages, the buttons of each page, a
    // direct tab click, and Close.
    void navigation() {
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, fat32_name));
        QVERIFY(!w.bNext->isVisible());
        QVERIFY(w.bClose->isVisible());
        QVERIFY(!w.bRefresh->isVisible());
        QVERIFY(w.bBack->isVisible());
        QCOMPARE(w.bClose->geometry(), QRect(264, 336, 73, 25));

        // Back to Select task keeps the memo; Refresh there rebuilds it.
        w.m_info->appendPlainText(QStringLiteral("marker"));
        click(w.bBack);
        QCOMPARE(w.PageControl1->currentWidget(), w.tSelect);
        QVERIFY(w.m_info->toPlainText().endsWith(QStringLiteral("marker")));
        click(w.bRefresh);
        QVERIFY(!w.m_info->toPlainText().contains(QStringLiteral("marker")));

        // A direct click on the Select volume tab runs its entry work:
        // the focused FAT32 row is taken again, so Next is enabled.
        click_tab(w, w.TabSheet4);
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        QVERIFY(w.bNext->isEnabled());
        QVERIFY(w.bRefresh->isVisible());

        // Going forward from the last visible page wraps round to Welcome.
        QVERIFY(walk_to_action(w, fat32_name));
        w.bNextClick(nullptr);
        QCOMPARE(w.PageControl1->currentWidget(), w.tWelcome);
        w.bNextClick(w.bBack);
        QCOMPARE(w.PageControl1->currentWidget(), w.tUnmarkAll);

        click(w.bClose);
        QVERIFY(!w.isVisible());
    }

    // With no row focused, the first key pressed in the list goes to the row
    // it names; keys that name no row choose none, and nothing is read.
    void first_key_in_the_list() {
        const struct {
            Qt::Key key;
            const char* name;
            int row;  // 0 the first, 1 the last, -1 none
        } cases[] = {
            {Qt::Key_End, "End", 1},    {Qt::Key_Home, "Home", 0},     {Qt::Key_Down, "Down", 0},
            {Qt::Key_Up, "Up", 1},      {Qt::Key_PageDown, "PgDn", 1}, {Qt::Key_PageUp, "PgUp", 0},
            {Qt::Key_Left, "Left", -1}, {Qt::Key_Right, "Right", -1},
        };
        for (const auto& c : cases) {
            program p;
            TfWizzard& w = *p.wizard;
            w.show();
            click(w.bNext);
            const int rows = w.ListView1->topLevelItemCount();
            QVERIFY2(rows >= 2, c.name);
            w.ListView1->setFocus();
            QVERIFY2(w.ListView1->currentItem() == nullptr, c.name);
            QTest::keyClick(w.ListView1, c.key);
            QTreeWidgetItem* expected =
                c.row < 0 ? nullptr : w.ListView1->topLevelItem(c.row == 0 ? 0 : rows - 1);
            QVERIFY2(w.ListView1->currentItem() == expected, c.name);
            const QList<QTreeWidgetItem*> selected = w.ListView1->selectedItems();
            QVERIFY2(expected == nullptr ? selected.isEmpty()
                                         : selected == QList<QTreeWidgetItem*>{expected},
                     c.name);
        }
    }

    // Each row's hint names all of its columns uncut, and rows that share a
    // label and serial number name each other's root.
    void row_hints() {
        const std::string twin = made.dir + "/twin of bad32.img";
        QCOMPARE(fat_image::run("cp " + fat_image::quote(made.fat32) + " " + fat_image::quote(twin))
                     .status,
                 0);
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString(),
                              QString::fromStdString(twin).toStdWString(),
                              QString::fromStdString(made.fat16).toStdWString()});
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString(),
                              QString::fromStdString(made.fat16).toStdWString(),
                              QString::fromStdString(upper).toStdWString(),
                              QString::fromStdString(lower).toStdWString()});
        QTreeWidgetItem* one = row_named(w, fat32_name);
        QTreeWidgetItem* other = row_named(w, listed_name(twin));
        QTreeWidgetItem* small = row_named(w, fat16_name);
        QVERIFY(one != nullptr && other != nullptr && small != nullptr);
        for (int column = 0; column < 6; ++column) {
            QVERIFY(one->toolTip(column).contains(QStringLiteral("Volume: ") + fat32_name));
            QVERIFY(one->toolTip(column).contains(QStringLiteral("Label: TESTVOL32")));
            QVERIFY(one->toolTip(column).contains(QStringLiteral("Serial number: 0001-ABCD")));
        }
        QVERIFY(one->toolTip(0).contains(
            QStringLiteral("The same label and serial number as %1").arg(other->text(0))));
        QVERIFY(other->toolTip(0).contains(
            QStringLiteral("The same label and serial number as %1").arg(one->text(0))));
        QVERIFY(!small->toolTip(0).contains(QStringLiteral("The same label")));
    }
};

QTEST_MAIN(WizardPages)
#include "test_wizard_pages.moc"
