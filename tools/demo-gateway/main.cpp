// The demo gateway, for trying the program without a real gateway:
//   qorp-demo-gateway --catalogue CATALOGO.json --packages CARTELLA --state STATO.json [--port N]
// It listens on 127.0.0.1 only and serves until it is stopped.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "DemoGateway.h"

namespace {
int g_wakeFd = -1;
// Only wakes the server loop: the work of stopping is done outside the handler.
void OnSignal(int) {
  if (g_wakeFd >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &c, 1);
  }
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Gateway dimostrativo di Vorane (solo 127.0.0.1)."));
  parser.addHelpOption();
  const QCommandLineOption catalogue(QStringLiteral("catalogue"), QStringLiteral("Catalogo dei procedimenti (JSON)."), QStringLiteral("file"));
  const QCommandLineOption packages(QStringLiteral("packages"), QStringLiteral("Cartella dei pacchetti ZIP."), QStringLiteral("cartella"));
  const QCommandLineOption state(QStringLiteral("state"), QStringLiteral("File dello stato (utenti, credito, transazioni)."), QStringLiteral("file"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Porta (predefinita 8089; 0 = scelta dal sistema)."), QStringLiteral("porta"), QStringLiteral("8089"));
  parser.addOptions({catalogue, packages, state, port});
  parser.process(app);
  if (!parser.isSet(catalogue) || !parser.isSet(packages) || !parser.isSet(state)) {
    std::fprintf(stderr, "uso: qorp-demo-gateway --catalogue FILE --packages CARTELLA --state FILE [--port N]\n");
    return 2;
  }
  bool okPort = false;
  const uint portNumber = parser.value(port).toUInt(&okPort);
  if (!okPort || portNumber > 65535) {
    std::fprintf(stderr, "qorp-demo-gateway: porta non valida\n");
    return 2;
  }
  DemoGateway gw;
  QString error;
  if (!gw.Load(parser.value(catalogue), parser.value(packages), parser.value(state), error) ||
      !gw.Listen(quint16(portNumber), error)) {
    std::fprintf(stderr, "qorp-demo-gateway: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("Gateway dimostrativo in ascolto su 127.0.0.1:%u\n", unsigned(gw.Port()));
  std::fflush(stdout);
  g_wakeFd = gw.WakeFd();
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  gw.Serve();
  return 0;
}
