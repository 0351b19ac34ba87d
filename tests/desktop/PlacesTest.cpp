// Where the user was: the last folder, falling back to the nearest one still there, and the last
// few pictures, kept beside the desktop's hive and never in it.
#include "Places.h"
#include "QtPrinting.h"
#include "ScopedEnv.h"
#include "TestPhone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class PlacesTest : public testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    ScopedEnv m_hive{"LUMENVEIL_REGISTRY", QFile::encodeName(m_dir.filePath("config/registry.reg"))};
};

TEST_F(PlacesTest, TheLastFolderOrTheNearestAboveItThatIsThere) {
    EXPECT_EQ(StartFolder(), QString()) << "none kept yet";
    ASSERT_TRUE(QDir().mkpath(path("photos/2026/summer")));
    RememberFolder(path("photos/2026/summer"));
    EXPECT_EQ(StartFolder(), path("photos/2026/summer"));
    ASSERT_TRUE(QDir(path("photos/2026")).removeRecursively());
    EXPECT_EQ(StartFolder(), path("photos"));
    EXPECT_TRUE(QFile::exists(path("config/places.conf"))) << "kept beside the hive";
    EXPECT_FALSE(QFile::exists(path("config/registry.reg"))) << "the hive is not written";
}

TEST_F(PlacesTest, TheLastPicturesLatestFirstOnceEachWithoutThoseGone) {
    QStringList pictures;
    for (int i = 0; i < kRecentPictures + 2; ++i) {
        pictures.append(path(QString("picture%1.gif").arg(i)));
        TestPhone::writeAll(pictures.last(), "GIF89a");
        RememberPicture(pictures.last());
    }
    RememberPicture(pictures[3]); // again: it comes first, and is not listed twice
    const QStringList expected = {pictures[3], pictures[6], pictures[5], pictures[4], pictures[2]};
    EXPECT_EQ(RecentPictures(), expected);
    ASSERT_TRUE(QFile::remove(pictures[5]));
    EXPECT_EQ(RecentPictures(), QStringList({pictures[3], pictures[6], pictures[4], pictures[2]}));
}

// A places file that is no ordinary file is neither read nor replaced: a FIFO there would hold the
// window's start until something wrote into it.
TEST_F(PlacesTest, APlacesFileThatIsNoOrdinaryFileIsLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(path("config")));
    ASSERT_EQ(mkfifo(QFile::encodeName(path("config/places.conf")).constData(), 0600), 0);
    EXPECT_EQ(StartFolder(), QString());
    RememberFolder(path("config"));
    RememberPicture(path("config/registry.reg"));
    EXPECT_EQ(RecentPictures(), QStringList());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path("config/places.conf")).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is still there";
}

} // namespace
