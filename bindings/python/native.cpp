// codesigning_verifier._native: the C interface as Python sees it, one
// function or method per C call, with the GIL released while a
// verification runs. The package's Python modules give it its shape
// (typed reports, exceptions); nothing here is public.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <codesigning_verifier/codesigning_verifier.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace py = pybind11;

namespace {

// A handle of the C interface owned by a Python object.
template <class Handle, void (*Free)(Handle*)>
struct Owned {
  // The matching free function is part of the type, so a handle cannot be released by the wrong
  // one. The unique_ptr skips a null handle and makes the wrapper movable but not copyable.
  struct Deleter {
    void operator()(Handle* handle) const noexcept { Free(handle); }
  };
  std::unique_ptr<Handle, Deleter> handle;
  Handle* get() const noexcept { return handle.get(); }
};

using TrustStore = Owned<zycv_trust_store, zycv_trust_store_free>;
using FingerprintStore = Owned<zycv_fingerprint_store, zycv_fingerprint_store_free>;
using Policy = Owned<zycv_policy, zycv_policy_free>;
using Pinning = Owned<zycv_pinning, zycv_pinning_free>;
using Report = Owned<zycv_report, zycv_report_free>;

// Each set-up call returns (code, handle or None); the package raises.
template <class Wrapped, class Make>
std::pair<int, std::optional<Wrapped>> made(Make&& make) {
  // The decltype only names the raw handle type, such as zycv_policy*; nothing is constructed or
  // released by it.
  decltype(Wrapped{}.handle.release()) handle = nullptr;
  const int code = make(&handle);
  // Dropping `handle` here loses nothing, because the set-up calls store an object only when they
  // return ZYCV_OK.
  if (code != ZYCV_OK) {
    return {code, std::nullopt};
  }
  Wrapped wrapped;
  wrapped.handle.reset(handle);
  return {code, std::move(wrapped)};
}

// Decides by the report and not by the code, unlike `made`: a failed verification returns an error
// code together with a report that explains it. Without a report, as after a refused argument,
// Python gets the code and None.
std::pair<int, std::optional<Report>> finished(int code, zycv_report* report) {
  if (report == nullptr) {
    return {code, std::nullopt};
  }
  Report wrapped;
  wrapped.handle.reset(report);
  return {code, std::move(wrapped)};
}

// Null becomes None; constructing a std::string from a null pointer would be undefined.
std::optional<std::string> text(const char* value) {
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// What verify_data and verify_stream share: the signature and the
// certificates, held while the GIL is released.
struct Detached {
  std::string signature;
  std::string certificate;
  std::optional<std::string> chain;
  std::optional<std::int64_t> signingTime;
  // The result only borrows: its pointers lead into this object's strings and optionals, so the
  // Detached must stay alive and unchanged until the C call returns. A missing chain or signing
  // time becomes null.
  zycv_detached_signature c() const {
    return zycv_detached_signature{reinterpret_cast<const unsigned char*>(signature.data()),
                                   signature.size(), certificate.c_str(),
                                   chain ? chain->c_str() : nullptr,
                                   signingTime ? &*signingTime : nullptr};
  }
};

// The read callback of verify_stream: `reader.readinto`-less file objects
// are read with read(size). Called without the GIL; takes it for the read.
struct StreamContext {
  py::object read;
};

long readFromPython(void* context, unsigned char* buffer, size_t size) {
  // Declared outside the try block, so the lock is still held when `chunk` is destroyed and when
  // the handlers run.
  py::gil_scoped_acquire gil;
  try {
    // An empty bytes object gives length 0, which the C side takes as the end of the data.
    const py::bytes chunk = static_cast<StreamContext*>(context)->read(size);
    char* data = nullptr;
    Py_ssize_t length = 0;
    // `buffer` has room for `size` bytes only. If 65536 are asked for and the reader returns
    // 65537, nothing is copied and the read fails.
    if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &length) != 0 || length < 0 ||
        static_cast<size_t>(length) > size) {
      PyErr_Clear();
      return -1;
    }
    std::copy(data, data + length, buffer);
    return static_cast<long>(length);
  } catch (py::error_already_set&) {
    // The read error fails the verification; the report says so.
    PyErr_Clear();
    return -1;
  } catch (...) {
    // No C++ exception may leave through the C callback, so everything else becomes a read error
    // too.
    return -1;
  }
}

// The bytes of a path as os.fsencode gives them, for str, bytes and
// os.PathLike alike; done here rather than in Python since it runs once per
// file under the GIL. Raises as os.fsencode raises, and raises ValueError
// for a NUL byte as os.open does: the C interface would read the name only
// up to it, and verify another file than the one named.
std::string fsEncoded(const py::handle& path) {
  // These Python calls return a new reference, or null with a Python exception set. The lambda
  // takes over the reference, or throws so that the pending exception reaches the caller.
  const auto owned = [](PyObject* made) {
    if (made == nullptr) {
      throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(made);
  };
  const py::object given = owned(PyOS_FSPath(path.ptr()));
  // A bytes path is used unchanged; only str goes through the file system encoding.
  const py::object encoded =
      PyBytes_Check(given.ptr()) ? given : owned(PyUnicode_EncodeFSDefault(given.ptr()));
  // The length comes from the object and not from a terminator, which is what lets the search
  // below find an inner NUL. The copy also stays valid once the GIL is released.
  std::string bytes(PyBytes_AS_STRING(encoded.ptr()),
                    static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  if (bytes.find('\0') != std::string::npos) {
    throw py::value_error("embedded null byte");
  }
  return bytes;
}

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The C interface of the codesigning verifier (internal).";
  // Taken from the C header, so the numbers are not written a second time in Python.
  module.attr("OK") = ZYCV_OK;
  module.attr("ERROR_NO_CODE") = ZYCV_ERROR_NO_CODE;
  module.attr("ERROR_OUT_OF_MEMORY") = ZYCV_ERROR_OUT_OF_MEMORY;
  module.attr("ERROR_INVALID_ARGUMENT") = ZYCV_ERROR_INVALID_ARGUMENT;
  module.attr("ERROR_INVALID_INPUT") = ZYCV_ERROR_INVALID_INPUT;
  module.attr("ERROR_POLICY") = ZYCV_ERROR_POLICY;
  module.attr("ERROR_UNREADABLE") = ZYCV_ERROR_UNREADABLE;
  module.attr("PINNING_SKIP") = ZYCV_PINNING_SKIP;
  module.attr("PINNING_FINGERPRINT") = ZYCV_PINNING_FINGERPRINT;
  module.attr("PINNING_ATTRIBUTE") = ZYCV_PINNING_ATTRIBUTE;

  module.def("version", [] { return std::string(zycv_version()); });
  module.def("code_text", [](int code) { return std::string(zycv_code_text(code)); });

  // No constructor is bound, here or for the other handle classes, so Python can get an instance
  // only from a function below and does not meet one with an empty handle.
  py::class_<TrustStore>(module, "TrustStore");
  module.def("trust_store_from_pem", [](const py::bytes& pem) {
    const std::string text = pem;
    return made<TrustStore>([&](zycv_trust_store** out) {
      return zycv_trust_store_from_pem(text.data(), text.size(), out);
    });
  });

  py::class_<FingerprintStore>(module, "FingerprintStore")
      .def("add", [](FingerprintStore& store, const std::string& fingerprint) {
        return zycv_fingerprint_store_add(store.get(), fingerprint.c_str());
      });
  module.def("fingerprint_store_create",
             [] { return made<FingerprintStore>(zycv_fingerprint_store_create); });
  module.def("fingerprint_store_default", [] {
    py::gil_scoped_release released;  // loads the built-in store
    // Only C++ objects are made while the GIL is released; pybind11 converts the pair after the
    // lambda has returned and the lock is held again.
    return made<FingerprintStore>(zycv_fingerprint_store_default);
  });

  // (code, policy or None, error line, error message)
  py::class_<Policy>(module, "Policy").def("digest", [](const Policy& policy) {
    return std::string(zycv_policy_digest(policy.get()));
  });
  // Common to both policy functions. `call` gets the three output pointers, and the result is a
  // four-part tuple whether or not the policy was accepted.
  const auto policyFrom = [](auto&& call) {
    size_t line = 0;
    char* message = nullptr;
    auto [code, policy] =
        made<Policy>([&](zycv_policy** out) { return call(out, &line, &message); });
    std::string messageText = message != nullptr ? message : "";
    // The text has been copied by now, so the C memory can go; freeing null does nothing.
    zycv_string_free(message);
    return std::make_tuple(code, std::move(policy), line, messageText);
  };
  // `policyFrom` is captured by value because it is a local of the module's initialisation, while
  // the bound function is called long after that has ended.
  module.def("policy_from_text", [policyFrom](const std::string& text) {
    return policyFrom([&](zycv_policy** out, size_t* line, char** message) {
      return zycv_policy_from_text(text.data(), text.size(), out, line, message);
    });
  });
  module.def("policy_from_file", [policyFrom](const std::string& path) {
    return policyFrom([&](zycv_policy** out, size_t* line, char** message) {
      return zycv_policy_from_file(path.c_str(), out, line, message);
    });
  });

  py::class_<Pinning>(module, "Pinning");
  module.def("pinning_profile", [](int profile) {
    return made<Pinning>([&](zycv_pinning** out) { return zycv_pinning_profile(profile, out); });
  });
  module.def("pinning_fingerprints", [](const FingerprintStore& store) {
    // The new pinning does not refer to the store's handle, so Python may collect the store first
    // and no keep-alive is needed. The same holds for pinning_policy.
    return made<Pinning>(
        [&](zycv_pinning** out) { return zycv_pinning_fingerprints(store.get(), out); });
  });
  module.def("pinning_policy", [](const Policy& policy) {
    return made<Pinning>(
        [&](zycv_pinning** out) { return zycv_pinning_policy(policy.get(), out); });
  });

  py::class_<Report>(module, "Report")
      .def("code", [](const Report& r) { return zycv_report_code(r.get()); })
      .def("message", [](const Report& r) { return std::string(zycv_report_message(r.get())); })
      .def("checks",
           [](const Report& r) {
             py::list checks;
             // The index stays below the count, so none of the accessors in the loop returns null.
             // Each check becomes the tuple (id, outcome, reason, text).
             for (size_t i = 0; i < zycv_report_check_count(r.get()); ++i) {
               checks.append(py::make_tuple(std::string(zycv_report_check_id(r.get(), i)),
                                            zycv_report_check_outcome(r.get(), i),
                                            std::string(zycv_report_check_reason(r.get(), i)),
                                            std::string(zycv_report_check_text(r.get(), i))));
             }
             return checks;
           })
      .def("signer",
           [](const Report& r) -> std::optional<py::tuple> {
             // One test is enough: the four signer accessors depend on the same signer, so they
             // are null together or not at all, and the dereferences below rely on that.
             if (zycv_report_signer_subject(r.get()) == nullptr) {
               return std::nullopt;
             }
             return py::make_tuple(*text(zycv_report_signer_subject(r.get())),
                                   *text(zycv_report_signer_issuer(r.get())),
                                   *text(zycv_report_signer_serial_number(r.get())),
                                   *text(zycv_report_signer_sha256(r.get())));
           })
      .def("timestamp",
           [](const Report& r) -> std::optional<py::tuple> {
             int verified = 0;
             std::int64_t genTime = 0;
             // 0 means no timestamp and becomes None. One that exists but did not verify is still
             // returned, with False as its first element.
             if (zycv_report_timestamp(r.get(), &verified, &genTime) == 0) {
               return std::nullopt;
             }
             return py::make_tuple(
                 verified != 0,
                 genTime == INT64_MIN ? py::object(py::none()) : py::object(py::int_(genTime)),
                 *text(zycv_report_timestamp_authority(r.get())));
           })
      .def("json", [](const Report& r) -> py::object {
        const char* json = zycv_report_json(r.get());
        if (json == nullptr) {
          // The handle is not null, so a null text can only mean that memory ran out; pybind11
          // raises bad_alloc as MemoryError.
          throw std::bad_alloc();
        }
        return py::str(json);
      });

  // The verifications: (code, report or None), the GIL released meanwhile.
  module.def("verify_file", [](const py::handle& path, const Pinning& pinning,
                               const TrustStore* trustStore) {
    // Needs the GIL and may raise, so it comes before the release. `name` owns the bytes that the
    // C call reads.
    const std::string name = fsEncoded(path);
    zycv_report* report = nullptr;
    int code = 0;
    {
      // The inner block ends the release before anything is returned to Python. None as the trust
      // store arrives as a null pointer, which the C side takes as an empty store.
      py::gil_scoped_release released;
      code = zycv_verify_file(name.c_str(), pinning.get(),
                              trustStore != nullptr ? trustStore->get() : nullptr, &report);
    }
    return finished(code, report);
  });
  module.def("verify_fd", [](int fd, const Pinning& pinning, const TrustStore* trustStore) {
    zycv_report* report = nullptr;
    int code = 0;
    {
      py::gil_scoped_release released;
      code = zycv_verify_fd(fd, pinning.get(), trustStore != nullptr ? trustStore->get() : nullptr,
                            &report);
    }
    return finished(code, report);
  });
  module.def("verify_data",
             [](const py::buffer& data, const py::bytes& signature, const std::string& certificate,
                const std::optional<std::string>& chain, std::optional<std::int64_t> signingTime,
                const Pinning& pinning, const TrustStore* trustStore) {
               // Holds the buffer view until the lambda returns, so the exporter must keep the
               // memory in place while the GIL is released.
               const py::buffer_info bytes = data.request();
               // The C call reads one unbroken run of bytes. memoryview(b"abcdef")[::2] has stride
               // 2 and item size 1 and is refused, since its items are not adjacent.
               if (bytes.ndim > 1 || (bytes.ndim == 1 && bytes.strides[0] != bytes.itemsize)) {
                 throw py::type_error("data must be a contiguous bytes-like object");
               }
               const Detached detached{signature, certificate, chain, signingTime};
               // Points into `detached`, which is why that is a named local and not a temporary.
               const zycv_detached_signature c = detached.c();
               zycv_report* report = nullptr;
               int code = 0;
               {
                 py::gil_scoped_release released;
                 // The length is in bytes, not items: an array of 3 four-byte integers passes 12.
                 code = zycv_verify_data(
                     bytes.ptr, static_cast<size_t>(bytes.size * bytes.itemsize), &c, pinning.get(),
                     trustStore != nullptr ? trustStore->get() : nullptr, &report);
               }
               return finished(code, report);
             });
  module.def("verify_stream",
             [](const py::object& read, const py::bytes& signature, const std::string& certificate,
                const std::optional<std::string>& chain, std::optional<std::int64_t> signingTime,
                const Pinning& pinning, const TrustStore* trustStore) {
               const Detached detached{signature, certificate, chain, signingTime};
               const zycv_detached_signature c = detached.c();
               // Holds a reference to the callable during the call. It is declared outside the
               // inner block, so the reference is dropped only after the GIL has been taken back.
               StreamContext context{read};
               zycv_report* report = nullptr;
               int code = 0;
               {
                 py::gil_scoped_release released;
                 // The release around this call is what readFromPython counts on: it takes the GIL
                 // for each chunk and gives it up again, so other Python threads can run between
                 // reads.
                 code = zycv_verify_stream(readFromPython, &context, &c, pinning.get(),
                                           trustStore != nullptr ? trustStore->get() : nullptr,
                                           &report);
               }
               return finished(code, report);
             });
}
