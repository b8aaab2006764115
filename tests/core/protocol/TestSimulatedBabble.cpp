#include "SimSession.h"

#include <QHash>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {

const char* const kLinks[] = {"pty", "udp", "tcp"};

// How the line babbles once the command under test has reached the collector.
enum Babble { Clean, JunkBeforeAck, AckThenNoise, AckBuried, Endless };
const char* const kBabbles[] = {"clean", "junk before the ACK", "ACK, then noise", "ACK buried in noise",
                                "endless stream"};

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
    return status.size() == 36 ? int(ResultCode::Success) : int(s.k.LastResult());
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
        {"erase", 0, "2", false, [](SimSession& s) { return int(s.k.Record_Process(4)); }},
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
    case JunkBeforeAck: opts.ruidoAntesAck = "?\xFF?"; break;
    case AckThenNoise: opts.ruidoTrasAck = "?\xFF?"; break;
    case AckBuried:
        opts.ruidoAntesAck = "?\xFF?";
        opts.ruidoTrasAck = "?\xFF?";
        break;
    case Endless: opts.inundar = true; break;
    }
    SimSession s(opts);
    s.sim.Generar(3);
    if (!s.Start(link)) return 1; // no ResultCode: the row reports a start failure
    return o.run(s);
}

} // namespace

// Collectors whose line babbles, against the simulator on real carriers: an ACK counts only
// when it is the first byte after our frame, and, for a command the collector answers with
// nothing else, when the line then goes quiet. Every command that did not get its own
// acknowledgement fails; noise between an ACK and the reply frame that follows it is
// skipped, as noise before any frame is.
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
                for (int babble = Clean; babble <= Endless; ++babble)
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
                for (int babble = Clean; babble <= Endless; ++babble)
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
        const bool acknowledged = babble == Clean || (babble == AckThenNoise && Operations()[size_t(op)].reply);
        if (acknowledged)
            QCOMPARE(result, int(ResultCode::Success));
        else
            QVERIFY2(result != ResultCode::Success, qPrintable(QStringLiteral("result %1").arg(result)));
    }

private:
    QHash<QString, int> m_results;
};

QTEST_GUILESS_MAIN(TestSimulatedBabble)
#include "TestSimulatedBabble.moc"
