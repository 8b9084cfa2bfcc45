/*
 * Drives ImageLoader against a local stub HTTP server. A served PNG decodes to its own size, and
 * non-HTTP addresses answer with a null image without sending any request. Failing, malformed or
 * oversized answers also give a null image, and a second load replaces the first so only the newer
 * callback runs. loadOnce turns the callback into a value by spinning the event loop until it
 * fires.
 */
#include "support/stub_http_server.h"
#include "support/wait.h"
#include "ui/kit/image_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>

using namespace tn;

namespace {

// Encodes a solid red width×height RGB image as PNG bytes, so the tests can compare the decoded
// size against known numbers.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Loads url and waits for the one answer.
std::optional<QImage> loadOnce(ImageLoader& loader, const QUrl& url)
{
    std::optional<QImage> result;
    // The callback writes into the optional; if it never fires within the wait, the optional stays
    // empty and the caller's has_value assertion fails.
    loader.load(url, [&](const QImage& image) { result = image; });
    test::waitFor([&] { return result.has_value(); });
    return result;
}

} // namespace

TEST(ImageLoader, LoadsAnHttpImage)
{
    test::StubHttpServer server;
    server.response = test::StubHttpServer::answer(png(40, 30));
    ImageLoader loader;
    const auto image = loadOnce(loader, server.url());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(40, 30));
}

TEST(ImageLoader, RefusesOtherSchemesWithoutARequest)
{
    test::StubHttpServer server;
    server.response = test::StubHttpServer::answer(png(4, 4));
    ImageLoader loader;
    for (const char* address : {"file:///etc/passwd", "qrc:/x.png", "data:image/png;base64,AAAA", "not a url", ""}) {
        const auto image = loadOnce(loader, QUrl(QString::fromUtf8(address)));
        ASSERT_TRUE(image.has_value()) << address;
        EXPECT_TRUE(image->isNull()) << address;
    }
    // No request reached the server, so each refusal happened before any network traffic.
    EXPECT_EQ(server.requests, 0);
}

TEST(ImageLoader, GivesNoImageForBadOrOversizedAnswers)
{
    ImageLoaderConfig config;
    // The limits are small enough that each bad case crosses one. 8192 bytes exceed maxBytes 4096,
    // and a 2000×1000 PNG has 2,000,000 pixels against maxPixels 1,000,000. The announced length
    // of 1 << 20 is 1,048,576 bytes.
    config.maxBytes = 4096;
    config.maxPixels = 1000 * 1000;
    // The empty "no answer" response only ends through this 300 ms timeout, which keeps that case
    // short.
    config.timeoutMs = 300;
    struct Case {
        const char* name;
        QByteArray response;
    };
    const Case cases[] = {
        {"error status", test::StubHttpServer::answer(png(4, 4), 404)},
        {"not an image", test::StubHttpServer::answer("<html>hello</html>")},
        {"announced too long", test::StubHttpServer::answer(png(4, 4), 200, 1 << 20)},
        {"too many bytes", test::StubHttpServer::answer(QByteArray(8192, 'x'))},
        {"too many pixels", test::StubHttpServer::answer(png(2000, 1000))},
        {"no answer", QByteArray()},
    };
    // Each case gets a fresh server and loader, so nothing from one answer carries into the next.
    for (const Case& c : cases) {
        test::StubHttpServer server;
        server.response = c.response;
        ImageLoader loader(config);
        const auto image = loadOnce(loader, server.url());
        ASSERT_TRUE(image.has_value()) << c.name;
        EXPECT_TRUE(image->isNull()) << c.name;
    }
}

TEST(ImageLoader, ANewLoadReplacesTheOneInFlight)
{
    test::StubHttpServer slow; // never answers
    test::StubHttpServer fast;
    fast.response = test::StubHttpServer::answer(png(8, 8));
    ImageLoader loader;
    int firstCalls = 0;
    loader.load(slow.url(), [&](const QImage&) { ++firstCalls; });
    // The slow server must have received its request before the second load, so the second load
    // really replaces one that is in flight.
    ASSERT_TRUE(test::waitFor([&] { return slow.requests == 1; }));
    const auto image = loadOnce(loader, fast.url());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(8, 8));
    // The replaced load's callback is never called, not even with a null image.
    EXPECT_EQ(firstCalls, 0);
}
