#pragma once
// The types every connection is built on. Each connection runs on its own strand of the
// server's io_context, named by its concrete type: a type-erased executor would cost an
// allocation and an indirect call on every read, write and post of the relay's hot path.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace parlune::server {

using ConnectionStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using ConnectionSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionStrand>;
using PlainStream = boost::beast::basic_stream<boost::asio::ip::tcp, ConnectionStrand>;
using TlsStream = boost::beast::ssl_stream<PlainStream>;

}  // namespace parlune::server
