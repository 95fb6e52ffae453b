// All message catalogs. Post them by name: err->Post(MsgNet::TcpConnect).Bind(host).
//
// MsgSupp    operating-system failures, handle table, support library
// MsgNet     addresses, TCP, SSL, fingerprints
// MsgRpc     frames, dispatch, server-key check
// MsgClient  client connection, callbacks, handlers
// MsgServer  server messages the client and front end recognise
// MsgUsage   usage and help texts
// Each catalog also has <Catalog>Table::All, the table of all its rows.
#ifndef ORVEL_SUPPORT_MSGS_H
#define ORVEL_SUPPORT_MSGS_H

#include "support/msgclient.h"
#include "support/msgnet.h"
#include "support/msgrpc.h"
#include "support/msgserver.h"
#include "support/msgsupp.h"
#include "support/msgusage.h"

#endif
