// quento-sim: a collector simulator for trying Quento without hardware.

#include "ArchivoLecturas.h"
#include "Simulador.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

#include <QDateTime>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Turns the command line into an OpcionesSim and runs one Simulador with it until the process is
// interrupted. Arguments are first sorted into valued options and switches, then checked and
// copied into the options, and only then is the simulator built, filled with alarms and readings,
// and opened on its carrier. A rejected argument or a carrier that fails to open ends the program
// through Error() before the event loop starts. The port or pty path goes to stdout, while errors
// and trace lines go to stderr, so a script can read the first line and connect.
const char* const kAyuda =
    "Uso: quento-sim --modelo N [--id C] (--tcp PUERTO | --udp PUERTO | --serie)\n"
    "                [--generar N [--invalidas P] [--semilla S] | --lecturas ARCHIVO]\n"
    "                [opciones de fallas]\n"
    "\n"
    "Simula un adquisidor del lado del equipo: recibe las tramas del programa, las\n"
    "confirma con ACK, responde el estado, envía las lecturas y ejecuta los comandos de\n"
    "reloj, identificación, borrado, habilitación y suspensión de tarjetas, bloqueo,\n"
    "caché, reinicio y alarmas. Cada modelo atiende sólo los comandos de su familia:\n"
    "los demás (y el comando vacío) los rechaza con NAK sin hacer nada.\n"
    "\n"
    "Adquisidor:\n"
    "  --modelo N          modelo 0 a 6 (0 Lumex, 1 Pravin, 2 Sentra, 3 Lumex Touch,\n"
    "                      4 Norvel II, 5 Norvel I, 6 VTR-700). Obligatorio.\n"
    "  --id C              número de equipo (por omisión 1). En el modelo 6 vale su\n"
    "                      valor decimal como dirección.\n"
    "  --alarma TEXTO      agrega una alarma que se envía con el comando \"89\"; puede\n"
    "                      repetirse.\n"
    "  --largo-extra N     modelo 6: el byte de largo de sus tramas cuenta N bytes más\n"
    "                      (1 o 2) de los que tienen.\n"
    "\n"
    "Enlace (uno solo):\n"
    "  --tcp PUERTO        escucha conexiones TCP. Con puerto 0 toma uno libre.\n"
    "  --udp PUERTO        actúa como conversor serie-Ethernet por UDP: cada datagrama\n"
    "                      lleva un byte de prefijo y luego los bytes de la línea serie;\n"
    "                      confirma cada datagrama con datos con otro que lleva sólo su\n"
    "                      prefijo. Con puerto 0 toma uno libre.\n"
    "  --serie             crea un pseudoterminal; el programa abre su ruta como puerto\n"
    "                      serie (asignarla a un COMn en la sección [PUERTOS]).\n"
    "  --direccion IP      dirección donde escucha en TCP o UDP (por omisión 127.0.0.1;\n"
    "                      0.0.0.0 para todas).\n"
    "  --prefijo HH        byte de prefijo UDP en hexadecimal (por omisión FF); con otro\n"
    "                      valor el programa debe adoptarlo.\n"
    "  --sin-acuses        UDP: no confirma los datagramas recibidos.\n"
    "  --eco               la línea devuelve al programa todo lo que él envía, antes de\n"
    "                      la respuesta del equipo (un adaptador semidúplex de dos hilos).\n"
    "  --pasarela          con --serie, actúa como pasarela: espera el texto\n"
    "                      \"connect\" TAB IP TAB \"23\" NUL, responde \"OK\" y recién\n"
    "                      entonces atiende las tramas.\n"
    "\n"
    "Lecturas:\n"
    "  --generar N         genera N lecturas fechadas en los 200 días anteriores; a lo\n"
    "                      sumo 9999 en el modelo 6 y 99999 en los demás.\n"
    "  --invalidas P       proporción de lecturas inválidas al generar, de 0 a 1\n"
    "                      (mes 13, minuto 75, hora 24, día 00, tarjeta con letras; en\n"
    "                      el modelo 6 también lecturas anuladas). Por omisión 0.\n"
    "  --semilla S         semilla del generador (por omisión 1).\n"
    "  --lecturas ARCHIVO  toma las lecturas de un archivo de texto, una por línea:\n"
    "                          MMDDhhmm LECTOR TARJETA [anulada]\n"
    "                      separadas por espacios o tabuladores; las líneas vacías y las\n"
    "                      que empiezan con # se ignoran. Los campos se envían tal cual,\n"
    "                      así que una fecha o tarjeta inválida llega inválida. LECTOR son\n"
    "                      dos caracteres (el modelo 6 usa el último); en el modelo 6 la\n"
    "                      tarjeta se completa o recorta a cinco caracteres y \"anulada\"\n"
    "                      marca la lectura como inválida.\n"
    "\n"
    "Fallas:\n"
    "  --silencioso        recibe los comandos pero no envía nada.\n"
    "  --nak               responde NAK a cada trama de comando y no la ejecuta.\n"
    "  --corromper K[,K..] arruina la suma de control de la K-ésima trama enviada\n"
    "                      (se cuentan también los reenvíos; la primera es 1).\n"
    "  --basura N          envía N bytes de basura antes del STX de cada trama.\n"
    "  --partir N          UDP: parte cada trama en datagramas de a lo sumo N bytes.\n"
    "  --juntar            UDP: junta en un datagrama todo lo que provoca un datagrama\n"
    "                      del programa (el ACK con la respuesta que le sigue).\n"
    "  --cortar K          corta el enlace después de enviar K lecturas (TCP cierra la\n"
    "                      conexión, UDP deja de responder, el pseudoterminal desaparece).\n"
    "  --cortar-en-medio   con --cortar, la última lectura sale sólo hasta la mitad.\n"
    "  --ruido MS          con la línea libre, envía un byte de ruido (\"?\") cada MS\n"
    "                      milisegundos; junto con --silencioso, un equipo que nunca\n"
    "                      confirma pero no deja de hablar.\n"
    "  --ruido-antes-ack N envía N bytes de ruido justo antes de cada ACK, en la misma\n"
    "                      escritura: el ACK ya no es lo primero que llega tras la trama\n"
    "                      del programa, y llega junto con el ruido.\n"
    "  --ruido-tras-ack N  envía N bytes de ruido justo después de cada ACK: la línea\n"
    "                      no queda en silencio tras el ACK.\n"
    "  --inundar           la línea nunca calla: envía sin pausa bytes de todos los\n"
    "                      valores (ACK, NAK, STX y ETX entre ellos) y cada ACK sale\n"
    "                      entre ruido.\n"
    "  --balbucear-desde T con las tres opciones anteriores, el ruido empieza con el\n"
    "                      primer comando que comienza con el texto T (por ejemplo 2,\n"
    "                      el borrado); hasta entonces el equipo responde limpio.\n"
    "  --baudios B         envía los bytes al ritmo de una línea serie de B baudios\n"
    "                      (8N1, diez bits por byte).\n"
    "\n"
    "Otras:\n"
    "  --traza             muestra en la salida de errores cada comando recibido.\n"
    "  (señal USR1)        kill -USR1 PID agrega una lectura con la hora actual (lector\n"
    "                      01, tag 99999), como una marcación durante una descarga.\n"
    "  -h, --help, --ayuda muestra esta ayuda.\n"
    "\n"
    "Salida: la primera línea es la ruta del pseudoterminal (--serie) o el número de\n"
    "puerto tomado (--tcp, --udp). El simulador sigue hasta que se lo interrumpe.\n"
    "\n"
    "Ejemplos:\n"
    "  quento-sim --modelo 0 --tcp 7001 --generar 500 --invalidas 0.05\n"
    "  quento-sim --modelo 6 --id 3 --udp 0 --prefijo FE --partir 7\n"
    "  quento-sim --modelo 2 --serie --pasarela --lecturas lecturas.txt --baudios 9600\n";

// Returns the exit code as well as printing, so main can report and leave in one statement: return
// Error(...). The text goes to stderr because a script reading stdout expects a port or a path
// there.
int Error(const QString& texto)
{
    std::fprintf(stderr, "quento-sim: %s\nUse --help para ver las opciones.\n", qPrintable(texto));
    return 2;
}

// Options that take a value; everything else is a switch.
const QStringList kConValor = {"--modelo",    "--id",      "--tcp",       "--udp",     "--direccion",
                               "--prefijo",   "--generar", "--invalidas", "--semilla", "--lecturas",
                               "--corromper", "--basura",  "--partir",    "--cortar",  "--baudios",
                               "--ruido",     "--alarma",  "--ruido-antes-ack", "--ruido-tras-ack",
                               "--balbucear-desde", "--largo-extra"};
// The two lists decide how an argument is parsed, and a name in neither is refused. A new option
// therefore has to be added to one of them before main can read it. Names here match only as a
// whole argument, so "--serie=1" is refused rather than taken as a switch.
const QStringList kSinValor = {"--serie",  "--pasarela",        "--sin-acuses", "--silencioso", "--nak",
                               "--juntar", "--cortar-en-medio", "--traza",      "--help",       "-h",
                               "--ayuda",  "--inundar", "--eco"};

// Accepts a whole decimal number from minimo to maximo, both included. On failure *valor stays
// untouched, so a caller's default survives.
bool Entero(const QString& texto, int minimo, int maximo, int* valor)
{
    bool ok = false;
    // toInt gives 0 for text that isn't a number and for one too large for an int. 0 is also a
    // legal value for several options, so only ok tells the cases apart.
    const int v = texto.toInt(&ok);
    if (!ok || v < minimo || v > maximo) return false;
    *valor = v;
    return true;
}

} // namespace

// Exits with 2 for a bad command line or a carrier that can't be opened, and with 0 after printing
// the help. Otherwise the result is that of the event loop. app comes first because the timer and
// the simulator's sockets need it, and being declared first it is also destroyed last.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    // A multi-hash keeps each repetition of an option, which --alarma needs. The other options are
    // read through uno(), which takes a single value.
    QMultiHash<QString, QString> valores;
    QSet<QString> interruptores;
    for (int i = 0; i < args.size(); ++i) {
        QString nombre = args.at(i);
        QString valor;
        // Only the first '=' separates name and value, so "--alarma=A=B" gives the name "--alarma"
        // and the value "A=B".
        const int igual = nombre.indexOf('=');
        if (nombre.startsWith("--") && igual > 0) {
            valor = nombre.mid(igual + 1);
            nombre = nombre.left(igual);
            if (!kConValor.contains(nombre))
                return Error(QStringLiteral("la opción %1 no lleva valor").arg(nombre));
            valores.insert(nombre, valor);
        } else if (kConValor.contains(nombre)) {
            if (i + 1 >= args.size()) return Error(QStringLiteral("falta el valor de %1").arg(nombre));
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with dashes. ++i steps over it so the loop doesn't parse it again as an option.
            valores.insert(nombre, args.at(++i));
        } else if (kSinValor.contains(nombre)) {
            interruptores.insert(nombre);
        } else {
            return Error(QStringLiteral("opción desconocida: %1").arg(nombre));
        }
    }
    // Help is looked at only after all arguments were parsed, so an unknown option next to --help
    // still ends in an error. It comes before the --modelo check so that --help works alone.
    if (interruptores.contains("--help") || interruptores.contains("-h") ||
        interruptores.contains("--ayuda")) {
        std::fputs(kAyuda, stdout);
        return 0;
    }
    // For a repeated option value() returns the one inserted last: "--id 1 --id 2" gives 2. An
    // absent option gives an empty string, which is why callers test contains() where absent and
    // empty must differ.
    const auto uno = [&](const QString& nombre) { return valores.value(nombre); };

    OpcionesSim o;
    if (!valores.contains("--modelo")) return Error(QStringLiteral("falta --modelo"));
    // The model is settled before the rest because --largo-extra and the limit on readings depend
    // on it.
    if (!Entero(uno("--modelo"), 0, 6, &o.modelo))
        return Error(QStringLiteral("--modelo debe ser un número de 0 a 6"));
    if (valores.contains("--id")) {
        o.id = uno("--id").toLatin1();
        // An empty value can arrive as "--id=" or as an empty quoted argument. The id is kept as
        // text, with no numeric check here.
        if (o.id.isEmpty()) return Error(QStringLiteral("--id no puede quedar vacío"));
    }

    // Counts the kinds of carrier given, not the arguments: "--tcp 1 --tcp 2" counts as one and
    // uses port 2, while --tcp with --serie counts as two and is refused.
    const int enlaces = int(valores.contains("--tcp")) + int(valores.contains("--udp")) +
                        int(interruptores.contains("--serie"));
    if (enlaces != 1) return Error(QStringLiteral("indique un enlace: --tcp PUERTO, --udp PUERTO o --serie"));
    int puerto = 0;
    // Both options can share puerto because the check above left at most one of them. With --serie
    // neither is present and puerto stays 0, unused.
    if ((valores.contains("--tcp") && !Entero(uno("--tcp"), 0, 65535, &puerto)) ||
        (valores.contains("--udp") && !Entero(uno("--udp"), 0, 65535, &puerto)))
        return Error(QStringLiteral("el puerto debe ser un número de 0 a 65535"));
    QHostAddress direccion(QHostAddress::LocalHost);
    if (valores.contains("--direccion") && !direccion.setAddress(uno("--direccion")))
        return Error(QStringLiteral("dirección IP no válida: %1").arg(uno("--direccion")));

    if (valores.contains("--prefijo")) {
        bool ok = false;
        const uint p = uno("--prefijo").toUInt(&ok, 16);
        // The bound is tested on the wide value, before narrowing: hexadecimal 100 is 256 and
        // would become 0 as a quint8. FE gives 254 and passes.
        if (!ok || p > 255)
            return Error(QStringLiteral("--prefijo debe ser un byte en hexadecimal, por ejemplo FE"));
        o.prefijoUdp = quint8(p);
    }
    // Acknowledging is the normal behaviour and the switch turns it off, hence the negation.
    o.acusesUdp = !interruptores.contains("--sin-acuses");
    o.pasarela = interruptores.contains("--pasarela");
    o.eco = interruptores.contains("--eco");
    if (valores.contains("--largo-extra")) {
        if (o.modelo != 6) return Error(QStringLiteral("--largo-extra es sólo para el modelo 6"));
        if (!Entero(uno("--largo-extra"), 0, 2, &o.largoExtra))
            return Error(QStringLiteral("--largo-extra debe ser 0, 1 o 2"));
    }
    o.silencioso = interruptores.contains("--silencioso");
    o.responderNak = interruptores.contains("--nak");
    o.juntarUdp = interruptores.contains("--juntar");
    o.cortarEnMedio = interruptores.contains("--cortar-en-medio");
    if (o.cortarEnMedio && !valores.contains("--cortar"))
        return Error(QStringLiteral("--cortar-en-medio necesita --cortar K"));
    if (valores.contains("--corromper")) {
        // Empty pieces are skipped and blanks trimmed, so "3,, 5" selects frames 3 and 5. The
        // minimum is 1 because frames are counted from 1.
        for (const QString& k : uno("--corromper").split(',', Qt::SkipEmptyParts)) {
            int n = 0;
            if (!Entero(k.trimmed(), 1, 1000000000, &n))
                return Error(
                    QStringLiteral("--corromper espera números de trama desde 1, separados por comas"));
            o.corromperTramas.insert(n);
        }
    }
    int basura = 0;
    if (valores.contains("--basura") && !Entero(uno("--basura"), 0, 40, &basura))
        return Error(QStringLiteral("--basura debe ser un número de 0 a 40"));
    // Repeats a seven-byte pattern until the requested length: with 9, the whole pattern and then
    // its first two bytes again. Bytes are taken by index because the pattern holds a zero byte,
    // where a C string function would stop.
    for (int i = 0; i < basura; ++i)
        o.basura.append(char("Z?\xA5\x00\xFFx7"[i % 7])); // never STX, ACK or NAK
    // Entero writes straight into the option, so when --partir is absent the default of
    // OpcionesSim stays. --cortar, --ruido and --baudios work the same way.
    if (valores.contains("--partir") && !Entero(uno("--partir"), 1, 1000, &o.partirUdp))
        return Error(QStringLiteral("--partir debe ser un número de 1 a 1000"));
    if (valores.contains("--cortar") && !Entero(uno("--cortar"), 0, 1000000, &o.cortarTras))
        return Error(QStringLiteral("--cortar debe ser un número desde 0"));
    if (valores.contains("--ruido") && !Entero(uno("--ruido"), 1, 3600000, &o.ruidoMs))
        return Error(QStringLiteral("--ruido debe ser un número de milisegundos desde 1"));
    // 0 means "not given" for both counts, since the accepted range starts at 1. The
    // --balbucear-desde check below relies on this, and a count of 0 yields an empty noise string.
    int antesAck = 0;
    int trasAck = 0;
    if ((valores.contains("--ruido-antes-ack") && !Entero(uno("--ruido-antes-ack"), 1, 40, &antesAck)) ||
        (valores.contains("--ruido-tras-ack") && !Entero(uno("--ruido-tras-ack"), 1, 40, &trasAck)))
        return Error(QStringLiteral("--ruido-antes-ack y --ruido-tras-ack deben ser números de 1 a 40"));
    o.ruidoAntesAck = QByteArray(antesAck, '?');
    o.ruidoTrasAck = QByteArray(trasAck, '?');
    o.inundar = interruptores.contains("--inundar");
    o.balbucearDesde = uno("--balbucear-desde").toLatin1();
    // The start text only delays noise that another option asks for, so alone it would have no
    // effect. This check has to stay after the ACK noise counts and o.inundar are set.
    if (valores.contains("--balbucear-desde") && (o.balbucearDesde.isEmpty() || (!o.inundar && antesAck == 0 && trasAck == 0)))
        return Error(QStringLiteral("--balbucear-desde necesita un texto y --ruido-antes-ack, --ruido-tras-ack o --inundar"));
    if (valores.contains("--baudios") && !Entero(uno("--baudios"), 1, 10000000, &o.baudios))
        return Error(QStringLiteral("--baudios debe ser un número positivo"));

    if (valores.contains("--generar") && valores.contains("--lecturas"))
        return Error(QStringLiteral("use --generar o --lecturas, no ambas"));

    // The status tells the count in four digits on model 6 and in five on the others: a
    // collector cannot hold more than it can announce.
    const int maximo = o.modelo == 6 ? 9999 : 99999;

    // The options are complete at this point; settings made to o further down could come too late
    // for the constructor. o is declared earlier and so outlives sim.
    Simulador sim(o);
    QList<QByteArray> alarmas;
    for (const QString& a : valores.values("--alarma"))
        alarmas.prepend(a.toLatin1()); // values() lists the last one first
    sim.Colector().CargarAlarmas(alarmas);

    if (valores.contains("--generar")) {
        int n = 0;
        int semilla = 1;
        double invalidas = 0;
        // Two checks give two messages. Text, negatives and numbers beyond an int fail here. A
        // valid number that is too large for the model fails in the next check, which names the
        // model: 12000 on model 6 passes this one and is refused there.
        if (!Entero(uno("--generar"), 0, 2147483647, &n))
            return Error(QStringLiteral("--generar debe ser un número de 0 a %1").arg(maximo));
        if (n > maximo)
            return Error(QStringLiteral("el modelo %1 guarda a lo sumo %2 lecturas; --generar %3 no es posible")
                             .arg(o.modelo)
                             .arg(maximo)
                             .arg(n));
        if (valores.contains("--semilla") && !Entero(uno("--semilla"), 0, 2147483647, &semilla))
            return Error(QStringLiteral("--semilla debe ser un número positivo"));
        if (valores.contains("--invalidas")) {
            bool ok = false;
            invalidas = uno("--invalidas").toDouble(&ok);
            if (!ok || invalidas < 0 || invalidas > 1)
                return Error(QStringLiteral("--invalidas debe ser una proporción de 0 a 1"));
        }
        // semilla is zero or positive here, so the conversion to unsigned keeps its value.
        sim.Generar(n, invalidas, quint32(semilla));
    } else if (valores.contains("--lecturas")) {
        QList<LecturaSim> lecturas;
        QString motivo;
        // Readings are loaded before the carrier opens, so a bad file ends the program before any
        // port is announced, and a host that connects finds them already there.
        if (!ArchivoLecturas::Cargar(uno("--lecturas"), &lecturas, &motivo)) return Error(motivo);
        if (lecturas.size() > maximo)
            return Error(QStringLiteral("el modelo %1 guarda a lo sumo %2 lecturas; el archivo tiene %3")
                             .arg(o.modelo)
                             .arg(maximo)
                             .arg(lecturas.size()));
        sim.CargarLecturas(lecturas);
    }

    if (valores.contains("--tcp")) {
        if (!sim.EscucharTcp(quint16(puerto), direccion)) return Error(sim.UltimoError());
        // Prints the port really taken, not the one requested: with --tcp 0 they differ, and this
        // line is how the caller learns it.
        std::printf("%u\n", unsigned(sim.Puerto()));
    } else if (valores.contains("--udp")) {
        if (!sim.EscucharUdp(quint16(puerto), direccion)) return Error(sim.UltimoError());
        std::printf("%u\n", unsigned(sim.Puerto()));
    } else {
        const QString ruta = sim.AbrirPty();
        if (ruta.isEmpty()) return Error(sim.UltimoError());
        std::printf("%s\n", qPrintable(ruta));
    }
    // Output to a pipe is normally buffered in blocks and exec() keeps the process running.
    // Without the flush a script waiting for the port or path could wait indefinitely.
    std::fflush(stdout);

    if (interruptores.contains("--traza")) {
        QObject::connect(&sim, &Simulador::comandoRecibido, [](const QByteArray& cmd) {
            QByteArray visible = cmd;
            for (char& c : visible)
                if (quint8(c) < 0x20 || quint8(c) > 0x7E) c = '.';
            // Shows the command twice, as hex and as text with a dot for each byte outside
            // printable ASCII. Bytes 02 41 print as "02 41 (.A)". Replacing zero bytes also
            // matters because %s would end the text at the first one.
            std::fprintf(stderr, "comando: %s (%s)\n", cmd.toHex(' ').constData(), visible.constData());
        });
        QObject::connect(&sim, &Simulador::enlaceCortado, [] { std::fputs("enlace cortado\n", stderr); });
    }
    // kill -USR1: someone punches now. The handler only raises a flag; the reading is added
    // from the event loop.
    static volatile std::sig_atomic_t marcar = 0;
#ifdef SIGUSR1
    // signal() needs a plain function, so the lambda can't capture; it reaches marcar because that
    // is static. Building a reading allocates memory, which isn't allowed inside a signal handler.
    std::signal(SIGUSR1, [](int) { marcar = 1; });
#endif
    QTimer vigia;
    QObject::connect(&vigia, &QTimer::timeout, &sim, [&sim] {
        if (!marcar) return;
        // Cleared before the reading is added, so a signal that arrives meanwhile raises the flag
        // again and is handled on the next tick. Clearing it afterwards would lose that one.
        marcar = 0;
        // The stamp is month, day, hour and minute without separators: 7 March at 14:05 gives
        // 03071405.
        sim.AgregarLectura(LecturaSim{QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm")).toLatin1(),
                                      "01", "0099999", false});
        std::fputs("lectura agregada\n", stderr);
    });
    // The flag is polled every 50 ms, which bounds the usual delay of a reading. Signals that
    // arrive between two ticks merge into one reading, because the flag doesn't count.
    vigia.start(50);
    return app.exec();
}
