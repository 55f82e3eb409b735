#include "lst2grp/gateway.h"

int main(int argc, char** argv) {
  ListToNewsGateway gateway;
  return run_gateway(argc, argv, gateway);
}
