/*
 * Fetches the small signed manifest before the package, so the package is requested only after the
 * manifest has passed its signature check and matches the expected release. Each step returns its
 * own error at once, and the guard object created first then deletes target, manifest and
 * signature on the way out. A success dismisses the guard and leaves all three in place.
 */
#include "update/release_download.h"

#include <cstdio>

#include "core/file_io.h"
#include "update/installer_signature.h"
#include "update/update_check.h"

namespace parlune {
namespace {

// Removes the files of one release download unless it was dismissed by a success.
class ReleaseFiles {
 public:
  explicit ReleaseFiles(std::string target) : target_(std::move(target)) {}
  ~ReleaseFiles() {
    if (keep_) return;
    // The result of std::remove is ignored, so a path that was never written because an earlier
    // step failed is simply passed over.
    for (const std::string& path :
         {target_, manifestPathFor(target_), manifestSignaturePathFor(target_)}) {
      std::remove(path.c_str());
    }
  }
  // A copy would run the destructor again and could delete files the original had kept.
  ReleaseFiles(const ReleaseFiles&) = delete;
  ReleaseFiles& operator=(const ReleaseFiles&) = delete;
  void keep() { keep_ = true; }

 private:
  std::string target_;
  bool keep_ = false;
};

}  // namespace

Status downloadCheckedRelease(const std::string& fileName, const std::string& target,
                              const ExpectedRelease& expected, const DownloadProgress& progress) {
  ReleaseFiles files(target);
  const std::string manifestPath = manifestPathFor(target);
  const std::string signaturePath = manifestSignaturePathFor(target);
  if (Status fetched = downloadFile(installerDownloadURL(fileName + ".manifest"), manifestPath,
                                    kManifestByteLimit);
      !fetched.ok()) {
    return fetched;
  }
  if (Status fetched = downloadFile(installerDownloadURL(fileName + ".manifest.sig"), signaturePath,
                                    kManifestSignatureByteLimit);
      !fetched.ok()) {
    return fetched;
  }
  auto manifestText = readWholeFile(manifestPath);
  if (!manifestText.ok()) return Error(manifestText.error());
  auto signature = readWholeFile(signaturePath);
  if (!signature.ok()) return Error(signature.error());
  auto manifest =
      readSignedManifest(manifestText.value(), signature.value(), configuredUpdateKey());
  if (!manifest.ok()) return Error(manifest.error());
  if (Status wanted = checkManifestFor(manifest.value(), expected); !wanted.ok()) return wanted;

  // The byte limit is taken from the manifest, so this download has to come after the signature
  // check.
  if (Status fetched =
          downloadFile(installerDownloadURL(fileName), target, manifest->size, progress);
      !fetched.ok()) {
    return fetched;
  }
  if (Status matches = checkPackageFile(target, manifest.value()); !matches.ok()) return matches;
  files.keep();
  return Status::success();
}

}  // namespace parlune
