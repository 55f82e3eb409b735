#include "grp2lst/gateway.h"

int main(int argc, char** argv) {
  NewsToListGateway gateway;
  return run_gateway(argc, argv, gateway);
}
