// The client side of bench/ipc_ratio.py, and the raw server it compares the service with, each in
// a process of its own.
//
//   ipc_load raw
//       Serves the raw baseline of the IPC benchmarks (a single-threaded poll(2) loop that reads
//       and discards what its clients send and closes each at the end of its stream) on a socket
//       in a temporary folder, prints the socket's path on a line of its own and serves until its
//       standard input ends.
//   ipc_load drive ROUNDS CLIENTS FRAMES PATH...
//       ROUNDS rounds on every path in turn (the first path, the second, ..., then again): in each,
//       CLIENTS clients connect at once, each sends FRAMES frames of a request that is read and not
//       answered, ends its sending side and waits until the server has closed its end. Prints the
//       frames per second of every round, then per path the median and, beside the first path, the
//       ratio of its median to the first path's.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ipc_bench_support.hpp"

namespace {

using namespace ipc_bench;

// One round: frames per second.
double round_rate(const std::string& path, int clients, int frames, const std::string& bytes) {
    const auto start = std::chrono::steady_clock::now();
    clients_round(path, clients, bytes);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(clients) * frames / took.count();
}

int serve_raw() {
    RawServerOf<Discard> server;
    std::cout << server.path() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int drive(int rounds, int clients, int frames, const std::vector<std::string>& paths) {
    const std::string bytes = framed_times(kUnansweredRequest, frames);
    std::vector<std::vector<double>> rates(paths.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
            const double rate = round_rate(paths[p], clients, frames, bytes);
            rates[p].push_back(rate);
            std::printf("round %d path %zu: %.0f frames/s\n", r, p, rate);
        }
    }
    const double first = median(rates[0]);
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const double m = median(rates[p]);
        std::printf("median path %zu: %.0f frames/s, %.3fx path 0\n", p, m, m / first);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "raw") {
        return serve_raw();
    }
    if (args.size() >= 5 && args[0] == "drive") {
        const int rounds = std::atoi(args[1].c_str());
        const int clients = std::atoi(args[2].c_str());
        const int frames = std::atoi(args[3].c_str());
        if (rounds > 0 && clients > 0 && frames > 0) {
            return drive(rounds, clients, frames, {args.begin() + 4, args.end()});
        }
    }
    std::cerr << "usage: ipc_load raw | ipc_load drive ROUNDS CLIENTS FRAMES PATH...\n";
    return 2;
}
