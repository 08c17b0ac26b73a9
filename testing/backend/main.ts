// Runs the backend double: node testing/backend/main.ts [--port N]
//                                  [--exit-on-stdin-close]
//                                  [--tls-key FILE --tls-cert FILE]
// Prints one ready line, "backend ready http://127.0.0.1:PORT", once it listens;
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

const args = process.argv.slice(2);
const backend = await startBackend({ port: portArgument(args), tls: tlsArguments(args) });
process.stdout.write(`backend ready ${backend.origin}\n`);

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
