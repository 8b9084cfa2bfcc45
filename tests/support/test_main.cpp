// The main of every test program: private folders, a Qt application, then GoogleTest.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef TARNOVELLE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build the GUI test programs skip the leak check at exit: the platform plugins, fonts
// and accessibility leave allocations of their own behind. The programs they start (the application
// among them) are still checked.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}
#endif
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // Every test program gets its own Application Support and config folders.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    // The private store of files written for a send lives here: a test never touches the user's.
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toUtf8());
    qputenv("TARNOVELLE_SECRET_STORE", "file");
    // Nothing a test starts may reach the real service: unless a test names its fake, requests go to a
    // closed loopback port.
    if (qEnvironmentVariableIsEmpty("TARNOVELLE_SERVICE_URL")) {
        qputenv("TARNOVELLE_SERVICE_URL", "http://127.0.0.1:9");
    }

    // The tools a test runs (xdotool, xclip, the programs under test unless a test says otherwise) read
    // and print UTF-8 whatever locale the machine has, as does this program.
    qputenv("LC_ALL", "C.UTF-8");

    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
