/*
 * Writes the installer in a fixed order. payloadMembers first settles the member list; then the
 * image and every source file are opened and checked, and only after that is the output created,
 * so bad input fails before anything is written. The first imageSize bytes of the image are copied
 * and the ZIP archive of members is appended through one WriteBuffer. The buffer is then flushed,
 * and commit publishes the file with mode 0755. Source descriptors sit in InputFile objects in the
 * same order as the members that have a sourcePath, and writeMembers relies on that order.
 */
#include "mksetup/packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "mksetup/elf_image.h"
#include "mksetup/payload_members.h"
#include "mksetup/pending_output.h"
#include "mksetup/write_buffer.h"
#include "mksetup/zip_archive_writer.h"

namespace mksetup {
namespace {

constexpr mode_t kOutputMode = 0755;
// Chunk size for copying the image: 1 MiB.
constexpr std::size_t kCopySize = std::size_t{1} << 20;

class InputFile {
 public:
  InputFile() = default;
  // Moving leaves the source at -1, so only one object closes the descriptor; this matters when
  // the inputs vector moves its elements while growing in emplace_back.
  InputFile(InputFile&& other) noexcept
      : path(std::move(other.path)), fd(std::exchange(other.fd, -1)) {}
  ~InputFile() {
    if (fd >= 0) close(fd);
  }

  std::string path;
  int fd = -1;
};

// Opens a member's source; it must be a regular file the format can hold.
Status openInput(const std::string& path, InputFile* input) {
  // The path is stored first so that later messages can name it. On any failure after open, the
  // descriptor stays in *input and its destructor closes it.
  input->path = path;
  input->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input->fd < 0) return Status::fromErrno("cannot open " + path);
  struct stat info;
  if (fstat(input->fd, &info) != 0) return Status::fromErrno("cannot read " + path);
  if (!S_ISREG(info.st_mode)) return Status::error(path + ": not a regular file");
  // Checked here, before the output exists, so an oversized file is refused before any writing
  // starts.
  if (static_cast<std::uint64_t>(info.st_size) > ZipArchiveWriter::kMaxField)
    return Status::error(path + " is 4 GiB or larger; the payload archive cannot use ZIP64");
  return Status::ok();
}

// Copies exactly `size` bytes of the image from its start.
Status copyImage(const InputFile& image, std::uint64_t size, WriteBuffer& out) {
  // pread reads at an explicit offset, so the descriptor's current position does not matter.
  // Example: a 2.5 MiB size reads 1 MiB, 1 MiB, then 0.5 MiB, because want drops to left on the
  // last pass.
  std::vector<unsigned char> buffer(kCopySize);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t left = size - done;
    const std::size_t want = left < kCopySize ? static_cast<std::size_t>(left) : kCopySize;
    const ssize_t got = pread(image.fd, buffer.data(), want, static_cast<off_t>(done));
    // A read interrupted by a signal is simply retried at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::fromErrno("cannot read " + image.path);
    // End of file before size bytes means the file is now shorter than the size checkElfImage
    // reported.
    if (got == 0) return Status::error(image.path + " shrank while being copied");
    if (Status status = out.append(buffer.data(), static_cast<std::size_t>(got)); !status.isOk())
      return status;
    done += static_cast<std::uint64_t>(got);
  }
  return Status::ok();
}

Status writeMembers(const std::vector<PayloadMember>& members,
                    const std::vector<InputFile>& inputs, WriteBuffer& out) {
  ZipArchiveWriter archive(out);
  // The iterator advances only for file-backed members, so inputs must hold one open file per
  // non-empty sourcePath, in member order, as packInstaller builds it.
  auto input = inputs.begin();
  for (const PayloadMember& member : members) {
    Status status = member.sourcePath.empty()
                        ? archive.addBytes(member.name, member.bytes)
                        : archive.addFile(member.name, input->fd, input->path);
    // Advanced before the status check, keeping inputs aligned with members on every pass.
    if (!member.sourcePath.empty()) ++input;
    if (!status.isOk()) return status;
  }
  return archive.finish();
}

}  // namespace

Status packInstaller(const PackOptions& options) {
  std::vector<PayloadMember> members;
  if (Status status = payloadMembers(options, &members); !status.isOk()) return status;
  InputFile image;
  image.path = options.image;
  image.fd = open(options.image.c_str(), O_RDONLY | O_CLOEXEC);
  if (image.fd < 0) return Status::fromErrno("cannot open " + options.image);
  std::uint64_t imageSize = 0;
  if (Status status = checkElfImage(image.fd, options.image, &imageSize); !status.isOk())
    return status;
  std::vector<InputFile> inputs;
  for (const PayloadMember& member : members) {
    if (member.sourcePath.empty()) continue;
    inputs.emplace_back();
    if (Status status = openInput(member.sourcePath, &inputs.back()); !status.isOk())
      return status;
  }
  PendingOutput output(options.output);
  if (Status status = output.open(); !status.isOk()) return status;
  WriteBuffer out(output.fd(), options.output, 0);
  // Copies the imageSize bytes reported by checkElfImage, which need not be the whole file.
  if (Status status = copyImage(image, imageSize, out); !status.isOk()) return status;
  if (Status status = writeMembers(members, inputs, out); !status.isOk()) return status;
  // Flushed before commit so that the published file holds every buffered byte.
  if (Status status = out.flush(); !status.isOk()) return status;
  return output.commit(kOutputMode);
}

}  // namespace mksetup
