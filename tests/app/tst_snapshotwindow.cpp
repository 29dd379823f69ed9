// The real main window while a link's page is pictured off screen: the web
// view behind the snapshot is never a window a person sees, never takes the
// keys typed into the window, and never keeps the program from quitting.
#include "LoopbackHttpServer.h"
#include "ProgramRunner.h"
#include "app/AppState.h"
#include "app/MainWindow.h"
#include "enrichment/LinkPipeline.h"
#include "enrichment/PageSnapshot.h"
#include "library/LibraryStore.h"
#include "platform/Defaults.h"
#include "views/AddLinkSheet.h"
#include "views/HeaderBar.h"

#include "ZezevavEri/ScatterGridController.h"
#include "ZezevavEri/ScatterGridView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace vellora;

namespace {

bool snapshotInFlight()
{
    const QWidgetList widgets = QApplication::allWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](QWidget *w) {
        return qstrcmp(w->metaObject()->className(), "QWebEngineView") == 0;
    });
}

// The program's windows that are on screen, but for the main window.
QStringList otherVisibleWindows(const QWindow *main)
{
    QStringList names;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window != main && window->isVisible())
            names << QStringLiteral("%1 %2x%3").arg(QString::fromLatin1(window->metaObject()->className()))
                         .arg(window->width()).arg(window->height());
    return names;
}

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

QByteArray property(xcb_connection_t *x, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, name, type, 0, 4096), nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply)); // in bytes
    free(reply);
    return value;
}

// Asks every window the window manager lists under `title`, but this
// process's own, to close, as the manager does when its close button is
// clicked. Returns how many were asked.
int closeWindowsTitled(const QByteArray &title)
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return 0;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const xcb_atom_t utf8 = atom(x, "UTF8_STRING");
    const xcb_atom_t protocols = atom(x, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(x, "WM_DELETE_WINDOW");
    const QByteArray list = property(x, root, atom(x, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    int asked = 0;
    for (qsizetype at = 0; at + 4 <= list.size(); at += 4) {
        xcb_window_t window;
        std::memcpy(&window, list.constData() + at, 4);
        const QByteArray pid = property(x, window, atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
        if (pid.size() == 4 && *reinterpret_cast<const quint32 *>(pid.constData()) == quint32(getpid()))
            continue;
        if (property(x, window, atom(x, "_NET_WM_NAME"), utf8) != title)
            continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        ++asked;
    }
    xcb_flush(x);
    xcb_disconnect(x);
    return asked;
}

} // namespace

class SnapshotWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void snapshotStaysOffScreenAndLeavesTheFocus();
    void programQuitsWhenItsWindowClosesMidSnapshot();

private:
    LoopbackHttpServer m_server;
};

void SnapshotWindowTest::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.page("/page", "<html><head><title>Quiet Page</title></head>"
                           "<body style=\"background:#336699\">Nothing to see</body></html>");
    // Its script never yields, so our script waits its full time for an
    // answer: the page is pictured for seconds after it came.
    m_server.page("/busy", "<html><head><title>Busy Page</title></head><body>Busy"
                           "<script>setTimeout(() => { for (;;) {} }, 10)</script></body></html>");
    installPageSnapshots();
}

void SnapshotWindowTest::snapshotStaysOffScreenAndLeavesTheFocus()
{
    QTemporaryDir dir;
    Defaults settings(dir.filePath("settings.conf"));
    LibraryStore store(dir.filePath("library"), false, settings);
    zezevaveri::ScatterGridController grid;
    AppState state(store, settings, grid);
    state.setHooks(windowHooks(nullptr));
    MainWindow window(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QApplication::setActiveWindow(&window);

    // Add a link the way a person does: Ctrl+L, the address, Return.
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    AddLinkSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = window.findChild<AddLinkSheet *>()) != nullptr);
    QTest::keyClicks(sheet->field(), m_server.url("/page"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    QTRY_VERIFY(window.findChild<AddLinkSheet *>() == nullptr);
    // The offscreen platform gives the focus back to no window when a
    // sheet closes; a window manager gives it to the window. That is done
    // here before the page's view exists.
    QVERIFY(!snapshotInFlight());
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    window.windowHandle()->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), window.windowHandle());

    QTRY_VERIFY_WITH_TIMEOUT(snapshotInFlight(), 10000);
    QLineEdit *search = window.findChild<HeaderBar *>()->searchField();
    QTest::mouseClick(search, Qt::LeftButton);
    QString typed;
    // All the while the page is pictured: nothing else on screen, the
    // window keeps the focus, and what is typed lands in the search field.
    while (snapshotInFlight() && typed.size() < 40) {
        QCOMPARE(otherVisibleWindows(window.windowHandle()), QStringList());
        QCOMPARE(QGuiApplication::focusWindow(), window.windowHandle());
        QCOMPARE(QApplication::activeWindow(), &window);
        QTest::keyClick(search, Qt::Key_A);
        typed += u'a';
        QTest::qWait(100);
    }
    QVERIFY2(typed.size() > 5, "the snapshot ended before the window was looked at");
    QCOMPARE(search->text(), typed);

    // Closing the window while a page is pictured leaves nothing open that
    // would keep the program running.
    const QList<Item> items = store.items();
    QCOMPARE(items.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(store.item(items[0].id)->snapshotDate.has_value(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!snapshotInFlight(), 10000);
    fetchLinkMetadata(store, items[0].id);
    QTRY_VERIFY_WITH_TIMEOUT(snapshotInFlight(), 10000);
    window.close();
    QTest::qWait(200);
    QVERIFY(snapshotInFlight());
    QCOMPARE(otherVisibleWindows(nullptr), QStringList());
}

void SnapshotWindowTest::programQuitsWhenItsWindowClosesMidSnapshot()
{
    QTemporaryDir home;
    const QString root = home.filePath(QStringLiteral("library"));
    const QString url = m_server.url("/busy");
    // A second after the page came the program is picturing it; then its
    // window is closed.
    int asked = 0;
    QElapsedTimer sincePage;
    QTimer closer;
    closer.setInterval(50);
    connect(&closer, &QTimer::timeout, this, [&] {
        if (m_server.hits("/busy") == 0 || asked > 0)
            return;
        if (!sincePage.isValid())
            sincePage.start();
        if (sincePage.elapsed() >= 1000)
            asked = closeWindowsTitled("Vellora");
    });
    closer.start();
    programs::Options options;
    options.change({QStringLiteral("HOME=") + home.path(),
                    QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                    QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                    QStringLiteral("XDG_CACHE_HOME=") + home.filePath(QStringLiteral("cache")),
                    QStringLiteral("VELLORA_ROOT=") + root, QStringLiteral("QT_QPA_PLATFORM=xcb"),
                    // No session bus: it runs as the only one, whatever else runs here.
                    QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + home.filePath(QStringLiteral("no-bus"))});
    options.timeoutMs = 40000;
    const programs::Run run = programs::run(QStringLiteral(VELLORA_BINARY), {url}, options);
    closer.stop();
    QCOMPARE(asked, 1);
    QVERIFY2(!run.crashed && run.status == 0, qPrintable(run.err.right(2000)));
    // The engine saw its page go before the page's profile.
    QVERIFY2(!run.err.contains(QLatin1String("still not deleted")), qPrintable(run.err.right(2000)));
    // It saved as usual: the link is there, not yet pictured.
    QFile file(root + QStringLiteral("/library.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray items = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("items")).toArray();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].toObject().value(QStringLiteral("sourceURL")).toString(), url);
    QVERIFY(!items[0].toObject().contains(QStringLiteral("snapshotDate")));
}

namespace {

pid_t spawn(const std::vector<std::string> &command, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd)
                ::close(fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// An X display of its own with a window manager on it; DISPLAY names it.
struct VirtualDisplay {
    pid_t server = -1;
    pid_t manager = -1;

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten",
                        "tcp"},
                       fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return false;
        qputenv("DISPLAY", QByteArray(":") + number.c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        manager = spawn({"openbox"});
        usleep(800 * 1000); // openbox takes the screen
        return manager > 0;
    }
    ~VirtualDisplay()
    {
        for (pid_t pid : {manager, server})
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
    }
};

} // namespace

int main(int argc, char **argv)
{
    VirtualDisplay display;
    if (!display.start()) {
        std::fputs("tst_snapshotwindow: could not start Xvfb and openbox\n", stderr);
        return 1;
    }
    preparePageSnapshots();
    QApplication app(argc, argv);
    SnapshotWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snapshotwindow.moc"
