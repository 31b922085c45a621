/*
 * Gives the gateway that is never reached its behaviour: it keeps the settings it is handed,
 * refuses every login with an empty message, and shows one fixed connection error.
 */
#include "gateway/GatewayLink.h"

#include "platform/MessageBox.h"

void TUnreachableGateway::Configure(const QString& server, const QString& resource, const QString& userAgent) {
  Server = server;
  Resource = resource;
  UserAgent = userAgent;
}

bool TUnreachableGateway::VGW_UserAuth(const QString&, const QString&, QString& AErrorMessage) {
  AErrorMessage.clear();
  return false;
}

void TUnreachableGateway::ShowMessageError() {
  StoreMessages::ShowWarning(QStringLiteral("Errore di connessione con il server."), QStringLiteral("Attenzione"));
}
