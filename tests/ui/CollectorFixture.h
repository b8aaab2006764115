#pragma once

#include "Simulador.h"
#include "TestSupport.h"

#include "session/ProcessState.h"
#include "db/DatabaseError.h"
#include "users/PasswordHash.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

// A start-up folder with a fresh database, settings with a 1-second reply time-out and an
// administrator logged in, whose collector in slot 1 can be pointed at a simulator.
class CollectorFixture
{
public:
    explicit CollectorFixture(const QByteArray& extraIni = {})
    {
        PasswordHash::UseMinimumCostForTests();
        m_folder = QDir(m_dir.path()).absolutePath() + QLatin1Char('/');
        TestSupport::WriteFile(m_folder + QStringLiteral("quento.ini"), "[COMMON]\r\nVERSION=2\r\nTIMEOUT=1\r\nLONGTOUCH=4\r\nDELIMITER=,\r\n" + extraIni);
        state = std::make_unique<ProcessState>(m_folder);
        m_ready = m_dir.isValid() && state->OpenDatabase(true, nullptr) == ProcessState::DatabaseResult::Created;
        state->LoadStores();
        state->Users.auName = "admin";
        state->Users.auLevel = 2;
    }

    bool Ready() const { return m_ready; }
    const QString& Folder() const { return m_folder; }
    QString Path(const QString& name) const { return m_folder + name; }
    ProcessState& St() { return *state; }

    // Slot 1 becomes a TCP collector at the simulator, its readings going to `folder`+`file`;
    // the registry file is saved and the collector selected.
    void PointAt(const Simulador& sim, int model, const QByteArray& id, const QString& folder = {},
                 const QByteArray& file = "reloj.txt", qint16 archivoFecha = 0)
    {
        ClsListaRelojes& r = state->Registry;
        r.GetCurData(1);
        r.M_Numero = id;
        r.m_Modelo = qint16(model);
        r.m_Link.Kind = LinkKind::Tcp;
        r.m_Link.Address = "127.0.0.1";
        r.m_Link.RemotePort = sim.Puerto();
        r.m_Link.LocalPort = 0;
        r.m_Path = QDir::toNativeSeparators(folder.isEmpty() ? m_folder : folder).toLocal8Bit();
        r.M_Archivo = file;
        r.m_ArchivoFecha = archivoFecha;
        r.M_Activo = 1;
        Select(1);
    }

    // Saves the registry's current entry into slot n and selects it.
    void Select(int n)
    {
        state->Registry.SetCurData(n);
        state->Registry.GrabarRelojes();
        state->MostrarConfig(n);
    }

    int StoredReadings()
    {
        try {
            auto st = state->Db.Query(QStringLiteral("SELECT count(*) AS n FROM reg;"));
            return st->Step() == 0 ? st->ColumnInt(QStringLiteral("n")) : -1;
        } catch (const DatabaseError&) {
            return -1;
        }
    }

    // The audit descriptions written so far, oldest first.
    QList<QByteArray> AuditLines()
    {
        QList<QByteArray> out;
        try {
            for (const AuditRow& row : state->Audit.GetRecords(QDate(2000, 1, 1), QDate(2100, 1, 1)).Rows)
                out << row.Descripcion.trimmed();
        } catch (const DatabaseError&) {
        }
        return out;
    }

    std::unique_ptr<ProcessState> state;

private:
    QTemporaryDir m_dir;
    QString m_folder;
    bool m_ready = false;
};
