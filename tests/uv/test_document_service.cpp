#include "process_test_support.h"

#include "uv/document_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using UV::DocumentService;

struct Answers {
    QList<DocumentService::Reply> replies;
    DocumentService::Callback callback()
    {
        return [this](const DocumentService::Reply &reply) { replies.append(reply); };
    }
};

struct UVServiceFixture : ::testing::Test {
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QString script = runtimeFolder() + QStringLiteral("/uv-service/tools/uv-document-service.cjs");
    QTemporaryDir scratch;
    QByteArray savedTransport = qgetenv("TARVOX_BINARY_TRANSPORT");

    void SetUp() override { ASSERT_FALSE(node.isEmpty()) << "node is required"; }
    void TearDown() override
    {
        if (savedTransport.isNull())
            qunsetenv("TARVOX_BINARY_TRANSPORT");
        else
            qputenv("TARVOX_BINARY_TRANSPORT", savedTransport);
    }

    QString writeScript(const char *name, const QByteArray &source)
    {
        const QString path = scratch.path() + QLatin1Char('/') + QLatin1String(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(source);
        return path;
    }

    static bool startAndWait(DocumentService &service, const QString &runtime, const QString &entry)
    {
        if (!service.start(runtime, entry))
            return false;
        return waitUntil([&] { return service.isReady(); });
    }
};

TEST_F(UVServiceFixture, StateRoundTripInBothTransports)
{
    for (const char *transport : {"1", "0"}) {
        qputenv("TARVOX_BINARY_TRANSPORT", transport);
        DocumentService service;
        ASSERT_TRUE(startAndWait(service, node, script)) << transport;
        Answers answers;
        const QString id = service.request(QStringLiteral("getState"), {{QStringLiteral("full"), true}}, answers.callback(), 120000);
        EXPECT_FALSE(id.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !answers.replies.isEmpty(); })) << transport;
        const DocumentService::Reply &reply = answers.replies.first();
        EXPECT_TRUE(reply.ok) << reply.code.toStdString() << " " << reply.message.toStdString();
        EXPECT_TRUE(reply.result.isObject());
        EXPECT_EQ(reply.result.toObject().value(QStringLiteral("revision")).toInt(-1), 0);
        EXPECT_EQ(service.stateJson().value(QStringLiteral("replies")).toInt(), 1);
        EXPECT_EQ(service.stateJson().value(QStringLiteral("pending")).toInt(), 0);
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(answers.replies.size(), 1);
    }
}

TEST_F(UVServiceFixture, UnknownAndUnbuiltMethodsAreRefusedByTheService)
{
    DocumentService service;
    ASSERT_TRUE(startAndWait(service, node, script));
    struct Case {
        QString method;
        QString code;
    } cases[] = {
        {QStringLiteral("frobnicate"), QStringLiteral("unknown_method")},
        {QStringLiteral("setSetting"), QStringLiteral("unavailable")},
    };
    for (const Case &c : cases) {
        Answers answers;
        service.request(c.method, {}, answers.callback(), 120000);
        ASSERT_TRUE(waitUntil([&] { return !answers.replies.isEmpty(); }));
        EXPECT_FALSE(answers.replies.first().ok);
        EXPECT_EQ(answers.replies.first().code, c.code) << c.method.toStdString();
        EXPECT_FALSE(answers.replies.first().message.isEmpty());
    }
    EXPECT_TRUE(service.isReady()); // a refusal does not stop the service
}

TEST_F(UVServiceFixture, RequestsAreRefusedAtOnceBeforeTheStartAndForBadMethods)
{
    DocumentService service;
    Answers notRunning;
    EXPECT_TRUE(service.request(QStringLiteral("getState"), {}, notRunning.callback(), 1000).isEmpty());
    ASSERT_EQ(notRunning.replies.size(), 1); // synchronously
    EXPECT_EQ(notRunning.replies.first().code, QStringLiteral("not_running"));

    ASSERT_TRUE(startAndWait(service, node, script));
    struct Case {
        QString method;
        bool refused;
    } cases[] = {
        {QString(), true},
        {QString(129, QLatin1Char('m')), true},
        {QString(128, QLatin1Char('m')), false},
    };
    for (const Case &c : cases) {
        Answers answers;
        const QString id = service.request(c.method, {}, answers.callback(), 120000);
        EXPECT_EQ(id.isEmpty(), c.refused) << c.method.size();
        if (c.refused) {
            ASSERT_EQ(answers.replies.size(), 1);
            EXPECT_EQ(answers.replies.first().code, QStringLiteral("invalid_method"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !answers.replies.isEmpty(); }));
            EXPECT_EQ(answers.replies.first().code, QStringLiteral("unknown_method"));
        }
    }
}

TEST_F(UVServiceFixture, MissingEntryScriptIsRecorded)
{
    DocumentService service;
    QJsonObject lastState;
    service.stateListener = [&](const QJsonObject &state) { lastState = state; };
    EXPECT_FALSE(service.start(node, scratch.path() + QStringLiteral("/missing.cjs")));
    EXPECT_EQ(lastState.value(QStringLiteral("error")).toString(), QStringLiteral("UV service runtime or entry script is missing"));
    ASSERT_TRUE(startAndWait(service, node, script));
    EXPECT_FALSE(service.start(node, script)); // already running
}

TEST_F(UVServiceFixture, DeadlinePassesOnceAndALateReplyIsDropped)
{
    // Answers every request after 600 ms.
    const QString slow = writeScript("slow.cjs",
        "let b='';process.stdin.setEncoding('utf8');process.stdin.on('data',c=>{b+=c;let i;"
        "while((i=b.indexOf('\\n'))>=0){const m=JSON.parse(b.slice(0,i));b=b.slice(i+1);"
        "setTimeout(()=>process.stdout.write(JSON.stringify({id:m.id,result:1})+'\\n'),600);}});");
    qputenv("TARVOX_BINARY_TRANSPORT", "0");
    DocumentService service;
    ASSERT_TRUE(startAndWait(service, node, slow));
    Answers answers;
    service.request(QStringLiteral("getState"), {}, answers.callback(), 0); // clamped to 100 ms
    ASSERT_TRUE(waitUntil([&] { return !answers.replies.isEmpty(); }));
    EXPECT_EQ(answers.replies.first().code, QStringLiteral("timeout"));
    EXPECT_TRUE(answers.replies.first().outcomeUnknown);
    waitUntil([] { return false; }, 1200);
    EXPECT_EQ(answers.replies.size(), 1);
    EXPECT_TRUE(service.isReady());
}

TEST_F(UVServiceFixture, ProcessExitFailsWaitingRequestsOnce)
{
    // Answers the first request, then exits with code 3 on the second.
    const QString dying = writeScript("dying.cjs",
        "let b='',n=0;process.stdin.setEncoding('utf8');process.stdin.on('data',c=>{b+=c;let i;"
        "while((i=b.indexOf('\\n'))>=0){const m=JSON.parse(b.slice(0,i));b=b.slice(i+1);"
        "if(++n===1)process.stdout.write(JSON.stringify({id:m.id,result:{}})+'\\n');else process.exit(3);}});");
    qputenv("TARVOX_BINARY_TRANSPORT", "0");
    DocumentService service;
    ASSERT_TRUE(startAndWait(service, node, dying));
    Answers first;
    Answers second;
    service.request(QStringLiteral("getState"), {}, first.callback(), 120000);
    ASSERT_TRUE(waitUntil([&] { return !first.replies.isEmpty(); }));
    service.request(QStringLiteral("getState"), {}, second.callback(), 120000);
    ASSERT_TRUE(waitUntil([&] { return !second.replies.isEmpty(); }));
    EXPECT_TRUE(first.replies.first().ok);
    EXPECT_EQ(second.replies.first().code, QStringLiteral("process_exited"));
    EXPECT_EQ(second.replies.first().message, QStringLiteral("UV service exited (3)"));
    EXPECT_TRUE(second.replies.first().outcomeUnknown);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(first.replies.size(), 1);
    EXPECT_EQ(second.replies.size(), 1);

    Answers afterwards;
    service.request(QStringLiteral("getState"), {}, afterwards.callback(), 1000);
    ASSERT_EQ(afterwards.replies.size(), 1);
    EXPECT_EQ(afterwards.replies.first().code, QStringLiteral("not_running"));

    // A new start continues the request ids.
    ASSERT_TRUE(startAndWait(service, node, script));
    Answers restarted;
    EXPECT_EQ(service.request(QStringLiteral("getState"), {}, restarted.callback(), 120000), QStringLiteral("3"));
}

TEST_F(UVServiceFixture, StopAnswersWaitingRequestsOnceAndInvalidOutputIsFatal)
{
    const QString silent = writeScript("silent.cjs", "process.stdin.resume();");
    {
        DocumentService service;
        ASSERT_TRUE(startAndWait(service, node, silent));
        Answers answers;
        service.request(QStringLiteral("getState"), {}, answers.callback(), 120000);
        service.stop();
        ASSERT_EQ(answers.replies.size(), 1);
        EXPECT_EQ(answers.replies.first().code, QStringLiteral("stopped"));
        ASSERT_TRUE(waitUntil([&] { return !service.isRunning(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(answers.replies.size(), 1);
    }
    const QString garbage = writeScript("garbage.cjs", "process.stdin.once('data',()=>process.stdout.write('[]\\n'));process.stdin.resume();");
    qputenv("TARVOX_BINARY_TRANSPORT", "0");
    DocumentService service;
    ASSERT_TRUE(startAndWait(service, node, garbage));
    Answers answers;
    service.request(QStringLiteral("getState"), {}, answers.callback(), 120000);
    ASSERT_TRUE(waitUntil([&] { return !answers.replies.isEmpty(); }));
    EXPECT_EQ(answers.replies.first().code, QStringLiteral("invalid_response"));
    EXPECT_EQ(answers.replies.first().message, QStringLiteral("Malformed JSON line from the UV service: not a JSON object"));
    ASSERT_TRUE(waitUntil([&] { return !service.isRunning(); }));
    EXPECT_EQ(answers.replies.size(), 1);
}

TEST_F(UVServiceFixture, DestroyingTheClientCallsNoWaitingCallback)
{
    const QString silent = writeScript("silent.cjs", "process.stdin.resume();");
    Answers answers;
    {
        DocumentService service;
        ASSERT_TRUE(startAndWait(service, node, silent));
        service.request(QStringLiteral("getState"), {}, answers.callback(), 120000);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.replies.isEmpty());
}

} // namespace
