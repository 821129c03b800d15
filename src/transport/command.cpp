#include "transport/command.hpp"
