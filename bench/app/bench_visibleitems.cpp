// Typing into the search field over a large library.
//
// The window rows (keystrokeInWindow) drive the real main window over a store
// of 10 000 or 100 000 items, offscreen: a key event into the search field,
// then the event loop until the frame that shows the result has been painted
// on the grid's viewport (the reported time), and on until the loop next goes
// idle (counter idle_ms). The *_cpu_ms counters are the main thread's own CPU
// time over the same spans. Counters are medians over the iterations, so that
// one run slowed by the rest of the machine does not move them. Targets: the painted frame under 16 ms at 100 000
// items and under 8 ms at 10 000, for the first character, the third and
// clearing the field.
//
// The other rows time the filter alone: the text filter and the sort over the
// whole section, with the folded texts kept from the keystrokes before.
#include "PaintedFrame.h"

#include "app/AppState.h"
#include "app/MainWindow.h"
#include "app/VisibleItems.h"
#include "enrichment/Search.h"
#include "library/LibraryStore.h"
#include "platform/Defaults.h"
#include "views/GridScreen.h"
#include "views/HeaderBar.h"

#include "ZezevavEri/ScatterGridController.h"
#include "ZezevavEri/ScatterGridView.h"

#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

using namespace vellora;

namespace {

const QStringList kWords{"sunset", "harbour", "poster", "typography", "grid", "bold", "serif", "moss", "neon",
                         "café", "brutal", "swiss", "kinetic", "paper", "collage", "gradient", "chrome", "retro"};

QList<Item> library(int count)
{
    QRandomGenerator random(42);
    auto words = [&](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << kWords[random.bounded(kWords.size())];
        return out;
    };
    QList<Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        Item it;
        it.id = QStringLiteral("ID-%1").arg(i, 8, 10, QLatin1Char('0'));
        it.kind = QStringLiteral("image");
        it.originalFilename = QStringLiteral("Screenshot %1.png").arg(i);
        it.dateAdded = random.bounded(1e9);
        it.ocrText = words(12).join(u' ');
        it.labels = words(3);
        it.tags = words(2);
        it.palette = QStringList{"#ff2a00", "#202020", "#c8a070"};
        items.append(it);
    }
    return items;
}

// The filter as "sun" is typed, after the keystrokes before it have folded
// every text into `cache`.
VisibleFilter typedSun(const QList<Item> &section, SearchKeyCache &cache)
{
    VisibleFilter filter;
    filter.sort = QStringLiteral("newest");
    filter.query = QStringLiteral("su");
    filteredSortedItems(section, filter, &cache);
    filter.query = QStringLiteral("sun");
    return filter;
}

void typingOneCharacter(benchmark::State &state)
{
    const QList<Item> section = library(int(state.range(0)));
    SearchKeyCache cache;
    const VisibleFilter filter = typedSun(section, cache);
    qsizetype shown = 0;
    for (auto _ : state) {
        const QList<qsizetype> visible = visibleOrder(section, filter, &cache);
        shown = visible.size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(typingOneCharacter)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same, with the visible items copied out as the window's views take them.
void typingOneCharacterWithCopies(benchmark::State &state)
{
    const QList<Item> section = library(int(state.range(0)));
    SearchKeyCache cache;
    const VisibleFilter filter = typedSun(section, cache);
    for (auto _ : state)
        benchmark::DoNotOptimize(filteredSortedItems(section, filter, &cache).size());
}
BENCHMARK(typingOneCharacterWithCopies)->Arg(100000)->Unit(benchmark::kMillisecond);

// No query: the whole section sorted, as on every other change of the window.
void sortOnly(benchmark::State &state)
{
    const QList<Item> section = library(int(state.range(0)));
    VisibleFilter filter;
    filter.sort = QStringLiteral("newest");
    for (auto _ : state)
        benchmark::DoNotOptimize(visibleOrder(section, filter).size());
}
BENCHMARK(sortOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first keystroke after opening the field folds every text once.
void firstKeystroke(benchmark::State &state)
{
    const QList<Item> section = library(int(state.range(0)));
    VisibleFilter filter;
    filter.query = QStringLiteral("s");
    filter.sort = QStringLiteral("newest");
    for (auto _ : state) {
        SearchKeyCache cache;
        benchmark::DoNotOptimize(filteredSortedItems(section, filter, &cache).size());
    }
}
BENCHMARK(firstKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The main window over a store of `count` items like library()'s but with
// two words of text each, so that "b" shows about 31 % of them, "bo" 21 % and
// "bol" 11 %; each has a thumbnail (hard links to a few small pictures). The
// search field is open.
struct TypingWindow {
    QTemporaryDir dir;
    std::unique_ptr<Defaults> settings;
    std::unique_ptr<LibraryStore> store;
    zezevaveri::ScatterGridController grid;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
    std::map<QString, qsizetype> shownFor;

    // `fresh`: the search field opens just before the first key, so the
    // section's texts are not folded yet; nothing is typed ahead.
    explicit TypingWindow(int count, bool fresh = false)
    {
        settings = std::make_unique<Defaults>(dir.filePath("settings.conf"));
        settings->set(QStringLiteral("lastBoard"), QStringLiteral("all"));
        store = std::make_unique<LibraryStore>(dir.filePath("library"), false, *settings);
        const QString thumbnails = store->root() + QStringLiteral("/thumbnails");
        QDir().mkpath(thumbnails);
        QStringList looks;
        for (int i = 0; i < 8; ++i) {
            QImage image(i % 2 ? QSize(240, 320) : QSize(320, 240), QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 40, 170, 200));
            looks << dir.filePath(QStringLiteral("look%1.jpg").arg(i));
            image.save(looks.last(), "JPEG", 80);
        }
        QList<Item> items = library(count);
        const QString board = store->defaultBoardId();
        QRandomGenerator random(7);
        const QStringList &words = kWords;
        for (qsizetype i = 0; i < items.size(); ++i) {
            Item &it = items[i];
            it.storedFilename = it.id + QStringLiteral(".png");
            it.thumbnailFilename = it.id + QStringLiteral(".jpg");
            it.pixelWidth = i % 2 ? 240 : 320;
            it.pixelHeight = i % 2 ? 320 : 240;
            it.contentHash = it.id;
            it.collectionIds = {board};
            it.ocrText = words[random.bounded(words.size())] + QLatin1Char(' ') + words[random.bounded(words.size())];
            it.labels.reset();
            it.tags.reset();
            QFile::link(looks[i % looks.size()], thumbnails + QLatin1Char('/') + it.thumbnailFilename);
        }
        store->appendItems(items);
        state = std::make_unique<AppState>(*store, *settings, grid);
        state->setHooks(windowHooks(nullptr));
        window = std::make_unique<MainWindow>(*state);
        window->resize(1300, 850);
        window->show();
        if (fresh) {
            settleGrid(600);
            state->setSearching(true);
            field()->setFocus();
            return;
        }
        state->setSearching(true);
        settleGrid(600);
        field()->setFocus();
        for (const QString &query : {QString(), QStringLiteral("b"), QStringLiteral("bo"), QStringLiteral("bol")}) {
            type(query);
            shownFor[query] = state->visibleCount();
        }
    }

    QLineEdit *field() const { return window->headerBar()->searchField(); }
    zezevaveri::ScatterGridView *view() const { return window->grid(); }

    // One key pressed and let go in the search field, as the keyboard sends it.
    void press(int key, const QString &text) const
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field(), &up);
    }
    // Whether a painted frame is the grid's, laid out with `count` tiles.
    std::function<bool(QObject *)> showsTiles(size_t count) const
    {
        zezevaveri::ScatterGridView *grid = view();
        return [grid, count](QObject *painted) {
            return painted == grid->viewport() && grid->engine().items().size() == count && !grid->layoutPending();
        };
    }

    // A large section's search answers from a worker: the list shown for a
    // text is only known once that answer has arrived.
    void settleGrid(int ms)
    {
        bench::settle(ms, [this] {
            return state->searchPending() || view()->isTicking() || view()->layoutPending();
        });
    }
    // The field holds `query` and everything has settled, untimed.
    void type(const QString &query)
    {
        field()->setText(query);
        state->search().setQuery(query);
        settleGrid(150);
    }
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::map<int, std::unique_ptr<TypingWindow>> &typingWindows()
{
    static std::map<int, std::unique_ptr<TypingWindow>> windows;
    return windows;
}

TypingWindow &typingWindow(int count)
{
    auto &slot = typingWindows()[count];
    if (!slot)
        slot = std::make_unique<TypingWindow>(count);
    return *slot;
}

// 0: the first character ("" to "b"); 1: the third ("bo" to "bol");
// 2: clearing the field with Escape ("bol" to "").
void keystrokeInWindow(benchmark::State &state)
{
    auto &app = *static_cast<bench::FrameWatchApplication *>(QCoreApplication::instance());
    TypingWindow &w = typingWindow(int(state.range(0)));
    const int step = int(state.range(1));
    const QString before = step == 0 ? QString() : step == 1 ? QStringLiteral("bo") : QStringLiteral("bol");
    const QString after = step == 0 ? QStringLiteral("b") : step == 1 ? QStringLiteral("bol") : QString();
    const int key = step == 0 ? Qt::Key_B : step == 1 ? Qt::Key_L : Qt::Key_Escape;
    const QString text = step == 0 ? QStringLiteral("b") : step == 1 ? QStringLiteral("l") : QString();
    const size_t expected = size_t(w.shownFor.at(after));
    app.shows = w.showsTiles(expected);
    std::vector<double> frame, idle, frameCpu, idleCpu;
    int timeouts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.type(before);
        state.ResumeTiming();
        const auto times = app.measure([&] { w.press(key, text); });
        timeouts += times.timedOut ? 1 : 0;
        state.SetIterationTime(times.frameMs / 1e3);
        frame.push_back(times.frameMs);
        idle.push_back(times.idleMs);
        frameCpu.push_back(times.frameCpuMs);
        idleCpu.push_back(times.idleCpuMs);
    }
    app.shows = nullptr;
    state.counters["shown"] = double(expected);
    state.counters["before"] = double(w.shownFor.at(before));
    state.counters["frame_ms"] = median(frame);
    state.counters["idle_ms"] = median(idle);
    state.counters["frame_cpu_ms"] = median(frameCpu);
    state.counters["idle_cpu_ms"] = median(idleCpu);
    if (timeouts)
        state.counters["timeouts"] = timeouts;
}
BENCHMARK(keystrokeInWindow)
    ->ArgNames({"items", "step"})
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The first character typed the moment the search field of a window just
// opened on the library takes the focus: the texts of the section are folded
// on other threads meanwhile, the field never waits. frame_* is to the frame
// that shows the result.
void firstKeystrokeInFreshWindow(benchmark::State &state)
{
    auto &app = *static_cast<bench::FrameWatchApplication *>(QCoreApplication::instance());
    const int count = int(state.range(0));
    // The same generated library as the other rows: the same count shows.
    const size_t expected = size_t(typingWindow(count).shownFor.at(QStringLiteral("b")));
    std::vector<double> frame, frameCpu, idleCpu;
    int timeouts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<TypingWindow>(count, true);
        app.shows = w->showsTiles(expected);
        state.ResumeTiming();
        const auto times = app.measure([&] { w->press(Qt::Key_B, QStringLiteral("b")); });
        state.SetIterationTime(times.frameMs / 1e3);
        state.PauseTiming();
        app.shows = nullptr;
        timeouts += times.timedOut ? 1 : 0;
        frame.push_back(times.frameMs);
        frameCpu.push_back(times.frameCpuMs);
        idleCpu.push_back(times.idleCpuMs);
        w.reset();
        state.ResumeTiming();
    }
    state.counters["shown"] = double(expected);
    state.counters["frame_ms"] = median(frame);
    state.counters["frame_cpu_ms"] = median(frameCpu);
    state.counters["idle_cpu_ms"] = median(idleCpu);
    if (timeouts)
        state.counters["timeouts"] = timeouts;
}
BENCHMARK(firstKeystrokeInFreshWindow)
    ->ArgNames({"items"})
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
    bench::FrameWatchApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The windows go while the application still stands.
    typingWindows().clear();
    return 0;
}
