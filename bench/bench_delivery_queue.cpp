// The queue's cost with a long history: 3,000,000 delivered readings in the queue
// (QUENTO_BENCH_QUEUE_HISTORY asks for another number) against an empty queue, on quento.qdf.
// For each: the pending and parked counts a service asks for every cycle, and a whole cycle
// (1,000 readings saved and queued, a pass that delivers them to a receiver on this machine,
// the counts after it). Goal: the same figures with the history as without it. Beside them,
// the count over the queue's rows the earlier layout ran (the reference it replaces).
#include "db/DatabaseConnection.h"
#include "db/DatabaseSchema.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"

#include "BenchReadings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace {
using Steady = std::chrono::steady_clock;
double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Answers 200 to every request, on a thread of its own.
class Receiver : public QThread
{
public:
    quint16 Port = 0;
    void Start()
    {
        start();
        m_ready.acquire();
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        Port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&]() {
            QTcpSocket* s = server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, buffer]() {
                *buffer += s->readAll();
                for (;;) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const qsizetype at = buffer->toLower().indexOf("content-length:");
                    const qsizetype eol = buffer->indexOf("\r\n", at);
                    const qsizetype length = buffer->mid(at + 15, eol - at - 15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length) return;
                    buffer->remove(0, end + 4 + length);
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                }
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        });
        m_ready.release();
        exec();
    }

private:
    QSemaphore m_ready;
};

struct Figures
{
    double Counts = 0;   // ms for the pending and parked counts
    double Cycle = 0;    // ms for a cycle
    double OldCount = 0; // ms for the earlier layout's count of pending rows
};

qint64 scalar(DatabaseConnection& db, const QString& sql)
{
    auto st = db.Query(sql);
    const qint64 n = st->Step() == 0 ? st->ColumnInt(0) : 0;
    st->Close();
    return n;
}

Figures Measure(const QString& folder, const QString& name, int history, quint16 port)
{
    DatabaseConnection db;
    db.Open(folder + name);
    DatabaseSchema::Create(db);
    Destination d;
    d.Name = QStringLiteral("nomina");
    d.Url = QStringLiteral("http://127.0.0.1:%1/lecturas").arg(port);
    d.CredentialFile = folder + QStringLiteral("firma");
    Outbox::Add(db, d);
    const QDateTime now = QDateTime::currentDateTime();
    if (history > 0) {
        // The history: readings queued and delivered a day ago, in batches of 1,000.
        FillReadings(db, now.addDays(-1), history);
        Outbox::Backfill(db, d.Id, QDate(2000, 1, 1));
        const QString when = now.addDays(-1).toString(QStringLiteral("yyyyMMddHHmmss"));
        db.Begin();
        db.Execute(QStringLiteral("UPDATE env SET envlot='h'||(rowid/1000),envest=1"));
        db.Execute(QStringLiteral("INSERT INTO lot(lotid,lotdst,lotest,lotint,lotprx,lotmot,lotfyh,lotent,lotpri,lotult,"
                                  "lotcue,lotown,lotlea,lotpau,lotpen,lotapa,lotcnt) SELECT 'h'||(rowid/1000),%1,1,0,0,'',"
                                  "'%2','%2',min(rowid),max(rowid),'','',0,0,0,0,count(*) FROM env GROUP BY rowid/1000")
                       .arg(d.Id)
                       .arg(when));
        db.Commit();
        db.Checkpoint();
    }
    DeliveryOptions o;
    o.StartFolder = folder;
    Figures f;
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Steady::now();
        Outbox::CountAll(db, Outbox::Pending);
        Outbox::CountAll(db, Outbox::Parked);
        f.Counts += Ms(Steady::now() - t0) / rounds;

        // A cycle: a save of 1,000 readings queues them, a pass delivers them, counts after.
        t0 = Steady::now();
        const QByteArray dow = now.addSecs(60 * (i + 1)).toString(QStringLiteral("yyyyMMddHHmm")).toLatin1();
        db.Begin();
        for (int k = 0; k < 1000; ++k) {
            const QDateTime t = now.addSecs(60 * (i * 1000 + k));
            db.Execute(QStringLiteral("INSERT INTO reg VALUES('%1','x','x','x','x','x','%2','%3',0,7,7,'1','x')")
                           .arg(t.toString(QStringLiteral("yyyyMMddHHmm")), QStringLiteral("%1").arg(k % 500 + 1, 4, 16, QLatin1Char('0')),
                                QString::fromLatin1(dow)));
        }
        Outbox::QueueSaved(db, dow);
        db.Commit();
        const QList<DeliverySummary> s = Delivery::RunOnce(db, o);
        Outbox::CountAll(db, Outbox::Pending);
        Outbox::CountAll(db, Outbox::Parked);
        f.Cycle += Ms(Steady::now() - t0) / rounds;
        if (s.value(0).Delivered != 1000) std::printf("  (a pass delivered %lld: %s)\n", s.value(0).Delivered, qPrintable(s.value(0).Error));
    }
    const auto t0 = Steady::now();
    scalar(db, QStringLiteral("SELECT count(*) AS n FROM env WHERE envdst=%1 AND envest=0").arg(d.Id));
    f.OldCount = Ms(Steady::now() - t0);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int history = qEnvironmentVariableIsSet("QUENTO_BENCH_QUEUE_HISTORY")
                            ? qEnvironmentVariableIntValue("QUENTO_BENCH_QUEUE_HISTORY")
                            : 3000000;
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    QFile secret(folder + QStringLiteral("firma"));
    secret.open(QIODevice::WriteOnly);
    secret.write("clave\n");
    secret.close();
    secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Receiver receiver;
    receiver.Start();
    std::printf("the queue with a history of delivered readings (quento.qdf)\n");
    const Figures empty = Measure(folder, QStringLiteral("vacia.qdf"), 0, receiver.Port);
    const Figures full = Measure(folder, QStringLiteral("historia.qdf"), history, receiver.Port);
    std::printf("  pending and parked counts: %.2f ms with an empty queue, %.2f ms with %d delivered readings "
                "(goal: the same)\n",
                empty.Counts, full.Counts, history);
    std::printf("  a cycle (1,000 readings saved, delivered, counted): %.1f ms empty, %.1f ms with the history "
                "(goal: the same)\n",
                empty.Cycle, full.Cycle);
    std::printf("  reference: the earlier layout's count of pending rows, a walk over the queue: %.2f ms empty, "
                "%.2f ms with the history\n",
                empty.OldCount, full.OldCount);
    receiver.quit();
    receiver.wait();
    return 0;
}
