#include "SimSession.h"
#include "readings/SafeErase.h"

#include <QHash>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {

const char* const kLinks[] = {"pty", "udp", "tcp"};

// How the line babbles once the command under test has reached the collector. In the last
// kind the command itself is lost on the line, so any ACK the host sees is the stream's.
enum Babble { Clean, StrayByte, JunkBeforeAck, AckThenNoise, AckBuried, Endless, EndlessLost };
const char* const kBabbles[] = {"clean",          "a stray byte, then the ACK", "junk before the ACK",
                                "ACK, then noise", "ACK buried in noise",        "endless stream",
                                "endless stream, the command lost"};

// A command of the program, the command text whose acknowledgement is babbled (the earlier
// frames of the same operation are answered cleanly), and whether the collector follows
// that ACK with frames of its own.
struct Operation
{
    const char* name;
    int model;
    QByteArray babbleFrom;
    bool reply;
    std::function<int(SimSession&)> run;
};

int StatusResult(SimSession& s)
{
    const QByteArray status = s.k.Status_Get();
    if (status.size() == 36) return ResultCode::Success;
    // Half a status is none, even when its last step went through.
    return s.k.LastResult() == ResultCode::Success ? int(ResultCode::Failure) : int(s.k.LastResult());
}

const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> ops = {
        {"status, first half", 0, "A", true, StatusResult},
        {"status, second half", 0, "B", true, StatusResult},
        {"download", 0, "0", true,
         [](SimSession& s) {
             const int r = s.Download();
             s.k.Record_Process(3);
             return r;
         }},
        {"clock", 0, "1", false, [](SimSession& s) { return int(s.k.SetDateTime("20240315", 6, "0805")); }},
        {"device number", 0, "R", false, [](SimSession& s) { return int(s.k.SetClockNumber("7")); }},
        // The program's erase: the count before, the erase command, the count after.
        {"erase", 0, "2", false, [](SimSession& s) { return SafeErase::Erase(s.k).IsDone() ? int(ResultCode::Success) : int(ResultCode::Failure); }},
        {"enable a tag", 0, "5", false, [](SimSession& s) { return int(s.k.Card_Process(7, "00042")); }},
        // Models 4 and 5 enable in four steps; only the last one is babbled.
        {"enable a tag, model 4", 4, "5", false, [](SimSession& s) { return int(s.k.Card_Process(7, "00042")); }},
        {"suspend a tag", 0, "4", false, [](SimSession& s) { return int(s.k.Card_Process(8, "00042")); }},
        {"enable all tags", 0, "3", false, [](SimSession& s) { return int(s.k.SetLocked(2)); }},
    };
    return ops;
}

QString RowName(int op, int link, int babble)
{
    return QStringLiteral("%1, %2, %3").arg(QLatin1String(Operations()[size_t(op)].name), QLatin1String(kLinks[link]),
                                            QLatin1String(kBabbles[babble]));
}

// One case from start to end in a thread of its own, simulator included: a babbled command
// costs two reply timeouts, so the whole table runs at once rather than row after row.
int RunCase(int op, int link, int babble)
{
    const Operation& o = Operations()[size_t(op)];
    OpcionesSim opts;
    opts.modelo = o.model;
    opts.balbucearDesde = o.babbleFrom;
    switch (Babble(babble)) {
    case Clean: opts.balbucearDesde.clear(); break;
    case StrayByte: opts.ruidoAntesAck = QByteArray(1, '\0'); break;
    case JunkBeforeAck: opts.ruidoAntesAck = "?\xFF?"; break;
    case AckThenNoise: opts.ruidoTrasAck = "?\xFF?"; break;
    case AckBuried:
        opts.ruidoAntesAck = "?\xFF?";
        opts.ruidoTrasAck = "?\xFF?";
        break;
    case Endless: opts.inundar = true; break;
    case EndlessLost:
        opts.inundar = true;
        opts.noAtender = o.babbleFrom;
        break;
    }
    SimSession s(opts);
    s.sim.Generar(3);
    if (!s.Start(link)) return 1; // no ResultCode: the row reports a start failure
    const int result = o.run(s);
    // An erase reported done must have emptied the collector.
    if (result == ResultCode::Success && o.babbleFrom == "2" && !s.sim.Colector().Lecturas().isEmpty()) return 2;
    return result;
}

} // namespace

// Collectors whose line babbles, against the simulator on real carriers. An ACK counts
// wherever it comes after our frame, so a collector that acknowledged through noise (before
// the ACK, after it, around it) is heard, and noise before a reply frame is skipped. A line
// that never goes quiet still ends every command in bounded time; and when the command was
// lost there, the stream's own ACKs must not make a collector that did nothing look right:
// the status and the download read frames, which a stream of noise never forms, and the
// erase reads the count again afterwards.
class TestSimulatedBabble : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        struct Job
        {
            QString name;
            int op, link, babble;
            int result = 0;
        };
        std::vector<std::unique_ptr<Job>> jobs;
        for (int op = 0; op < int(Operations().size()); ++op)
            for (int link = 0; link < 3; ++link)
                for (int babble = Clean; babble <= EndlessLost; ++babble)
                    jobs.push_back(std::make_unique<Job>(Job{RowName(op, link, babble), op, link, babble}));
        std::vector<std::unique_ptr<QThread>> threads;
        for (auto& job : jobs) {
            Job* j = job.get();
            threads.emplace_back(QThread::create([j] { j->result = RunCase(j->op, j->link, j->babble); }));
            threads.back()->start();
        }
        for (auto& t : threads) QVERIFY(t->wait(120'000));
        for (const auto& job : jobs) m_results.insert(job->name, job->result);
    }

    void commandWithoutItsOwnAcknowledgementFails_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("babble");
        for (int op = 0; op < int(Operations().size()); ++op)
            for (int link = 0; link < 3; ++link)
                for (int babble = Clean; babble <= EndlessLost; ++babble)
                    QTest::newRow(qPrintable(RowName(op, link, babble))) << op << link << babble;
    }
    void commandWithoutItsOwnAcknowledgementFails()
    {
        QFETCH(int, op);
        QFETCH(int, link);
#ifdef Q_OS_WIN
        if (link == 0) QSKIP("no pseudo-terminal on Windows: tests/windows/run.sh tries the serial link on a COM port");
#endif
        QFETCH(int, babble);
        const int result = m_results.value(RowName(op, link, babble), 1);
        QVERIFY2(result != 1, "the simulator did not start");
        QVERIFY2(result != 2, "an erase was reported done, yet the collector still holds readings");
        const Operation& o = Operations()[size_t(op)];
        if (babble == Endless) return; // heard or not, in bounded time; never a false erase
        if (babble != EndlessLost) {
            QCOMPARE(result, int(ResultCode::Success));
            return;
        }
        // A command that gets no frame back has nothing but an ACK to go by, and the stream
        // carries ACKs: the rule of the protocol takes one, so only the erase checks itself.
        if (!o.reply && o.babbleFrom != "2")
            QEXPECT_FAIL("", "an ACK in a stream of noise is taken for the collector's", Continue);
        QVERIFY2(result != ResultCode::Success, qPrintable(QStringLiteral("result %1").arg(result)));
    }

private:
    QHash<QString, int> m_results;
};

QTEST_GUILESS_MAIN(TestSimulatedBabble)
#include "TestSimulatedBabble.moc"
