// Runs the backend double: node testing/backend/main.ts [--port N]
//                                  [--exit-on-stdin-close]
//                                  [--tls-key FILE --tls-cert FILE]
//                                  [--local-state FILE [--basemap FILE]]
// Prints one ready line, "backend ready http://127.0.0.1:PORT", once it listens;
// with --local-state (the local run) it keeps its state in FILE, starts a fresh one
// with the demo data, serves the base map cut into the basemap file, prints the
// machine's invitation code ("demo invitation CODE unused") after the ready line,
// and prints each code it sends ("code 123456 for someone@example.org by email");
// stops on SIGTERM or SIGINT, and with --exit-on-stdin-close also when its
// standard input closes (so a parent that dies takes it along).
import { readFileSync } from 'node:fs';
import { startBackend } from './server.ts';

function portArgument(args: string[]): number {
  const index = args.indexOf('--port');
  if (index === -1) return 0;
  const port = Number(args[index + 1]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`backend: invalid --port ${args[index + 1]}`);
    process.exit(2);
  }
  return port;
}

// https with the given key and certificate (PEM files), else http.
function tlsArguments(args: string[]): { key: Buffer; cert: Buffer } | undefined {
  const key = args.indexOf('--tls-key');
  const cert = args.indexOf('--tls-cert');
  if (key === -1 || cert === -1) return undefined;
  return { key: readFileSync(args[key + 1]!), cert: readFileSync(args[cert + 1]!) };
}

function optionArgument(args: string[], name: string): string | undefined {
  const index = args.indexOf(name);
  return index === -1 ? undefined : args[index + 1];
}

const args = process.argv.slice(2);
const stateFile = optionArgument(args, '--local-state');
let backend;
try {
  backend = await startBackend({
    port: portArgument(args),
    tls: tlsArguments(args),
    local: stateFile
      ? {
          stateFile,
          basemapFile: optionArgument(args, '--basemap'),
          onMail: (mail) =>
            process.stdout.write(`code ${mail.code} for ${mail.to} by ${mail.channel}\n`)
        }
      : undefined
  });
} catch (error) {
  console.error(`backend: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(1);
}
process.stdout.write(`backend ready ${backend.origin}\n`);
const invite = backend.demoInvite();
if (invite)
  process.stdout.write(`demo invitation ${invite.code} ${invite.claimed ? 'used' : 'unused'}\n`);

const stop = async () => {
  await backend.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (process.argv.includes('--exit-on-stdin-close')) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}
