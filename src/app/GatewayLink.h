#pragma once
// The shell reaches the gateway through IGatewayLink (see the gateway
// library); TUnreachableGateway stands in where no network is wanted.
#include "gateway/GatewayLink.h"
