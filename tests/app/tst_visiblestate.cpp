// The window's visible items as the state keeps them between edits: after a
// start over in each kind of section and then edit after edit of the store,
// the list brought up to date change by change equals the visible items
// computed afresh. The places of the shown records in the store, found when
// the list starts over, decide where later removals land.
#include "app/AppState.h"
#include "ItemIds.h"
#include "app/VisibleItems.h"
#include "library/LibraryStore.h"
#include "library/Rule.h"
#include "platform/Defaults.h"
#include "views/CollectionContents.h"

#include "ZezevavEri/ScatterGridController.h"
#include "ZezevavEri/ScatterGridView.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace vellora;

namespace {

Item record(const QString &id, const QString &kind, const QString &board, double added)
{
    Item it;
    it.id = id;
    it.kind = kind;
    it.originalFilename = id + QStringLiteral(".png");
    it.pixelWidth = 400;
    it.pixelHeight = 300;
    it.dateAdded = added;
    if (!board.isEmpty())
        it.collectionIds = {board};
    it.palette = QStringList{added > 0 ? QStringLiteral("#c8a070") : QStringLiteral("#2050ff")};
    return it;
}

} // namespace

class VisibleStateTest : public QObject {
    Q_OBJECT
private slots:
    void keptListEqualsTheOneComputedAfresh_data()
    {
        QTest::addColumn<QString>("section");
        for (const char *section : {"all", "inbox", "links", "trash", "B2", "smart"})
            QTest::newRow(section) << QString::fromLatin1(section);
    }
    void keptListEqualsTheOneComputedAfresh()
    {
        QFETCH(QString, section);
        QTemporaryDir dir;
        Defaults settings(dir.filePath("settings.conf"));
        LibraryStore store(dir.filePath("library"), false, settings);
        store.replaceCollections({{"B1", "Inbox", 1.0, {}, {}, {}}, {"B2", "Posters", 2.0, {}, {}, {}}});
        SmartFolder warm{"S1", "Warm", "all", {Rule::colourNear(QStringLiteral("#c8a070"), 30.0)}};
        store.replaceSmartFolders({warm});
        QList<Item> items;
        for (int i = 0; i < 12; ++i)
            items << record(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')), i % 4 ? "image" : "link",
                            i % 3 ? "B1" : "B2", double(i / 4));
        store.appendItems(items);
        store.trash({"R01", "R06"});
        if (section == QLatin1String("smart"))
            section = QStringLiteral("S1");

        zezevaveri::ScatterGridController grid;
        AppState state(store, settings, grid);
        state.setHooks(windowHooks(nullptr));
        state.setSelection(section);
        QStringList shown;
        auto bringUpToDate = [&] {
            const AppState::VisibleUpdate update = state.updateVisible();
            if (update.reset) {
                shown.clear();
                for (qsizetype at : update.order)
                    shown << update.section[at].id;
                return true;
            }
            for (const QString &id : update.diff.removed)
                shown.removeOne(id);
            for (const auto &[at, item] : update.diff.inserted)
                shown.insert(at, item.id);
            return false;
        };
        auto afresh = [&] {
            VisibleFilter filter;
            filter.sort = state.sort();
            return ids(filteredSortedItems(itemsInCollection(store, section), filter));
        };
        QVERIFY(bringUpToDate());
        QCOMPARE(shown, afresh());

        // Records added at one moment are shown in the store's order: each
        // edit moves the records after it in the store, changes what a
        // section holds, or brings back a record among others of its moment.
        const QList<std::pair<const char *, std::function<void()>>> edits{
            {"the first record deleted", [&] { store.deletePermanently("R00"); }},
            {"a record trashed", [&] { store.trash({"R07"}); }},
            {"a trashed one put back", [&] { store.restore({"R01"}); }},
            {"a record changes colour and back",
             [&] {
                 store.updateItem("R09", [](Item &it) { it.palette = QStringList{"#2050ff"}; });
                 store.updateItem("R09", [](Item &it) { it.palette = QStringList{"#c8a070"}; });
             }},
            {"a record of a moment shared with others changes",
             [&] { store.updateItem("R10", [](Item &it) { it.title = QStringLiteral("Ten"); }); }},
            {"a record added", [&] { store.appendItems({record("N1", "link", "B2", 2)}); }},
            {"a trashed one deleted", [&] { store.deletePermanently("R06"); }},
            {"one in the middle deleted, a later one moved",
             [&] {
                 store.deletePermanently("R04");
                 store.updateItem("R09", [](Item &it) { it.collectionIds = {"B2"}; });
             }},
        };
        for (const auto &[what, edit] : edits) {
            edit();
            QVERIFY2(!bringUpToDate(), what);
            QCOMPARE(shown, afresh());
            QCOMPARE(state.visibleCount(), shown.size());
        }
    }
};

QTEST_MAIN(VisibleStateTest)
#include "tst_visiblestate.moc"
